/*
 * Holds the table of attribute names, the word tables for attribute values, and the lookups
 * between words and numbers. An attribute name maps to its id through GetTokenId, which folds case
 * through a map built on the first call, and an id maps back to its name through GetTokenName.
 * GetFormatValue reads a value as one word of a table, while GetBitwiseValue reads a
 * comma-separated list of words and ORs their ids, and GetFormatName turns a number back into the
 * first word that has it. Each table closes with an empty-named kTokenTableEnd entry, and every
 * scan runs until IsTerminator. The XmlToken constructor copies a name, or takes it from the main
 * table by id, and keeps a value with backslash-n turned into line ends.
 */
#include "framework/xml/XmlToken.h"

#include "framework/app/ReportError.h"
#include "platform/base/Text.h"

#include <unordered_map>

// The tables are made by the compiler, so that code run before main finds them filled. clang (to
// version 16 at least) cannot run libstdc++ 12's std::wstring constructor at compile time; in
// its builds (the fuzz harnesses) they are filled as the program starts instead.
#if defined(__clang__)
#define ZENOLO_TOKENS_CONSTINIT
#else
// constinit only checks: an initializer that cannot run at compile time stops the build instead of
// being put off until start-up.
#define ZENOLO_TOKENS_CONSTINIT constinit
#endif

namespace zenolo {

// clang-format off
// Every entry 1 to 256 takes a value: the tokenizer reads one after any matched option.
ZENOLO_TOKENS_CONSTINIT XmlToken XmlTokenTable[kTokenTableSize] = {
    {L"unknown", kTokenIdUnknown, true},
    {L"type", 1, true},
    {L"src", 2, true},
    {L"dst", 3, true},
    {L"extraDst", 4, true},
    {L"xlink", 5, true},
    {L"subdoc", 6, true},
    {L"thumbnail", 7, true},
    {L"overlay", 8, true},
    {L"glyph", 9, true},
    {L"attribute", 10, true},
    {L"title", 11, true},
    {L"author", 12, true},
    {L"caption", 13, true},
    {L"description", 14, true},
    {L"comments", 15, true},
    {L"tier", 16, true},
    {L"category", 17, true},
    {L"theme", 18, true},
    {L"sortOrder", 19, true},
    {L"keywords", 20, true},
    {L"createData", 21, true},
    {L"modifyDate", 22, true},
    {L"name", 23, true},
    {L"firstName", 24, true},
    {L"lastName", 25, true},
    {L"address1", 26, true},
    {L"address2", 27, true},
    {L"city", 28, true},
    {L"stateOrProvinceCode", 29, true},
    {L"countryCode", 30, true},
    {L"postalCode", 31, true},
    {L"phone", 32, true},
    {L"fax", 33, true},
    {L"userName", 34, true},
    {L"userPassword", 35, true},
    {L"email", 36, true},
    {L"branding", 37, true},
    {L"locale", 38, true},
    {L"status", 39, true},
    {L"errorCode", 40, true},
    {L"errorMessage", 41, true},
    {L"burnFormat", 42, true},
    {L"captureFormat", 43, true},
    {L"outputFormat", 44, true},
    {L"outputDst", 45, true},
    {L"reportSrc", 46, true},
    {L"reportDst", 47, true},
    {L"frameRate", 48, true},
    {L"frameHeight", 49, true},
    {L"frameWidth", 50, true},
    {L"bitRate", 51, true},
    {L"severity", 52, true},
    {L"attrName", 53, true},
    {L"label", 54, true},
    {L"format", 55, true},
    {L"unitPrice", 56, true},
    {L"unitDiscount", 57, true},
    {L"copyPrice", 58, true},
    {L"copyDiscount", 59, true},
    {L"salesTax", 60, true},
    {L"shippingMethod", 61, true},
    {L"shippingPrice", 62, true},
    {L"totalPrice", 63, true},
    {L"authorizationCode", 64, true},
    {L"oemReference", 65, true},
    {L"minLength", 66, true},
    {L"maxLength", 67, true},
    {L"defaultValue", 68, true},
    {L"value", 69, true},
    {L"minValue", 70, true},
    {L"maxValue", 71, true},
    {L"refValue", 72, true},
    {L"copies", 73, true},
    {L"use", 74, true},
    {L"maxLines", 75, true},
    {L"printDpi", 76, true},
    {L"printWidth", 77, true},
    {L"printHeight", 78, true},
    {L"srcShortened", 79, true},
    {L"srcExtended", 80, true},
    {L"srcMenu", 81, true},
    {L"useCount", 82, true},
    {L"checkSum", 83, true},
    {L"mechRights", 84, true},
    {L"syncRights", 85, true},
    {L"aspectRatio", 86, true},
    {L"timeMeasurement", 87, true},
    {L"startTime", 88, true},
    {L"endTime", 89, true},
    {L"duration", 90, true},
    {L"overlapTime", 91, true},
    {L"centerX", 92, true},
    {L"centerY", 93, true},
    {L"centerZ", 94, true},
    {L"width", 95, true},
    {L"height", 96, true},
    {L"depth", 97, true},
    {L"addSetting", 98, true},
    {L"removeSetting", 99, true},
    {L"addFilter", 100, true},
    {L"removeFilter", 101, true},
    {L"justify", 102, true},
    {L"alignment", 103, true},
    {L"color", 104, true},
    {L"backgroundColor", 105, true},
    {L"foregroundColor", 106, true},
    {L"colorKeyMin", 107, true},
    {L"colorKeyMax", 108, true},
    {L"inTime", 109, true},
    {L"outTime", 110, true},
    {L"trackType", 111, true},
    {L"playRate", 112, true},
    {L"albumTitle", 113, true},
    {L"artist", 114, true},
    {L"genre", 115, true},
    {L"style", 116, true},
    {L"writer", 117, true},
    {L"composer", 118, true},
    {L"publisher", 119, true},
    {L"organization", 120, true},
    {L"contact", 121, true},
    {L"credits", 122, true},
    {L"inFrame", 123, true},
    {L"outFrame", 124, true},
    {L"backgroundImage", 125, true},
    {L"backgroundAlpha", 126, true},
    {L"foregroundImage", 127, true},
    {L"fontName", 128, true},
    {L"fontSize", 129, true},
    {L"fontColor", 130, true},
    {L"fontBoldness", 131, true},
    {L"startX", 132, true},
    {L"startY", 133, true},
    {L"startZ", 134, true},
    {L"endX", 135, true},
    {L"endY", 136, true},
    {L"endZ", 137, true},
    {L"startAxisX", 138, true},
    {L"startAxisY", 139, true},
    {L"startAxisZ", 140, true},
    {L"endAxisX", 141, true},
    {L"endAxisY", 142, true},
    {L"endAxisZ", 143, true},
    {L"startSize", 144, true},
    {L"startWidth", 145, true},
    {L"startHeight", 146, true},
    {L"startDepth", 147, true},
    {L"endSize", 148, true},
    {L"endWidth", 149, true},
    {L"endHeight", 150, true},
    {L"endDepth", 151, true},
    {L"startAlpha", 152, true},
    {L"endAlpha", 153, true},
    {L"startLevel", 154, true},
    {L"endLevel", 155, true},
    {L"startBlur", 156, true},
    {L"endBlur", 157, true},
    {L"blurLevel", 158, true},
    {L"blurDirection", 159, true},
    {L"filterType", 160, true},
    {L"seriesType", 161, true},
    {L"fieldOfView", 162, true},
    {L"eyeValues", 163, true},
    {L"lookValues", 164, true},
    {L"upValues", 165, true},
    {L"startIndex", 166, true},
    {L"endIndex", 167, true},
    {L"itemDuration", 168, true},
    {L"itemOverlap", 169, true},
    {L"minOccurs", 170, true},
    {L"maxOccurs", 171, true},
    {L"minChoices", 172, true},
    {L"maxChoices", 173, true},
    {L"minWidth", 174, true},
    {L"minHeight", 175, true},
    {L"xsi:schemaLocation", 176, true},
    {L"xmlns:xsi", 177, true},
    {L"xmlns", 178, true},
    {L"totalTime", 179, true},
    {L"machineName", 180, true},
    {L"percentComplete", 181, true},
    {L"appName", 182, true},
    {L"appVersion", 183, true},
    {L"appArchitecture", 184, true},
    {L"appDomain", 185, true},
    {L"appCategory", 186, true},
    {L"userAccess", 187, true},
    {L"appBranding", 188, true},
    {L"appLocale", 189, true},
    {L"appNotification", 190, true},
    {L"burnConfiguration", 191, true},
    {L"printConfiguration", 192, true},
    {L"jobExpiration", 193, true},
    {L"jobSpace", 194, true},
    {L"renderSpace", 195, true},
    {L"systemSpace", 196, true},
    {L"matrixConfig", 197, true},
    {L"xmlToken", 198, true},
    {L"envReplacement", 199, true},
    {L"cacheIn", 200, true},
    {L"cacheOut", 201, true},
    {L"port", 202, true},
    {L"navigateLeft", 203, true},
    {L"navigateRight", 204, true},
    {L"navigateUp", 205, true},
    {L"navigateDown", 206, true},
    {L"endAction", 207, true},
    {L"productCode", 208, true},
    {L"jobNumber", 209, true},
    {L"id", 210, true},
    {L"refId", 211, true},
    {L"dbId", 212, true},
    {L"outputRefId", 213, true},
    {L"sku", 214, true},
    {L"refSku", 215, true},
    {L"summary", 216, true},
    {L"details", 217, true},
    {L"sample", 218, true},
    {L"refScene", 219, true},
    {L"xTextOffset", 220, true},
    {L"yTextOffset", 221, true},
    {L"lowRes", 222, true},
    {L"midRes", 223, true},
    {L"highRes", 224, true},
    {L"renderTag", 225, true},
    {L"btnUp", 226, true},
    {L"btnDown", 227, true},
    {L"btnDisabled", 228, true},
    {L"btnSelected", 229, true},
    {L"normalBackgroundColor", 230, true},
    {L"normalTextColor", 231, true},
    {L"selectedBackgroundColor", 232, true},
    {L"selectedTextColor", 233, true},
    {L"disabledBackgroundColor", 234, true},
    {L"disabledTextColor", 235, true},
    {L"+branding", 236, true},
    {L"+locale", 237, true},
    {L"+cacheIn", 238, true},
    {L"+cacheOut", 239, true},
    {L"+sku", 240, true},
    {L"+access", 241, true},
    {L"+debug", 242, true},
    {L"+verify", 243, true},
    {L"+burn", 244, true},
    {L"+cleanup", 245, true},
    {L"-cleanup", 246, true},
    {L"+setting", 247, true},
    {L"-setting", 248, true},
    {L"+update", 249, true},
    {L"+package", 250, true},
    {L"+production", 251, true},
    {L"+presentation", 252, true},
    {L"+batch", 253, true},
    {L"+reentrant", 254, true},
    {L"+path", 255, true},
    {L"+mediaType", 256, true},
    {L"", kTokenTableEnd, false},};

// The ids are bits meant to be OR-ed, yet several repeat (STANDALONE and NORMAL are both 1, CLIENT
// and ADMINISTRATOR both 2): GetFormatName(1) returns STANDALONE, the first listed, so entry order
// decides which word a number is written back as.
ZENOLO_TOKENS_CONSTINIT const XmlToken AppModeTokens[] = {
    {L"CLIENT", 2},
    {L"SERVER", 4},
    {L"STANDALONE", 1},
    {L"BATCH", 8},
    {L"NORMAL", 1},
    {L"ADMINISTRATOR", 2},
    {L"DEMO", 4},
    {L"DEVELOPMENT", 8},
    {L"TEST", 16},
    {L"PRODUCTION", 32},
    {L"", kTokenTableEnd},
};

// Ids run from 0 to 6, one per word, which suits GetFormatValue; it returns 0 both for
// MEDIA_SERVER and for a word that matches nothing, and only the second is reported.
ZENOLO_TOKENS_CONSTINIT const XmlToken ServerTypeTokens[] = {
    {L"MEDIA_SERVER", 0},
    {L"AUDIO_SERVER", 1},
    {L"PRINT_SERVER", 2},
    {L"REPORT_SERVER", 3},
    {L"DVD_BURNER", 4},
    {L"WEB_SERVICE_SERVER", 5},
    {L"INSTALL_SERVER", 6},
    {L"", kTokenTableEnd},
};

// Bit flags for GetBitwiseValue: "optimize, loop" gives 1 | 2 = 3. Here loop is 2 whatever it is
// in EndActionTokens, because each lookup searches only the table it is given.
ZENOLO_TOKENS_CONSTINIT const XmlToken RenderSettingTokens[] = {
    {L"optimize", 1},
    {L"loop", 2},
    {L"mute-audio", 4},
    {L"render-3d", 0x1000},
    {L"compress-texture", 0x4000},
    {L"time-transparent", 0x80},
    {L"word-wrap", 0x100},
    {L"bounded-wrap", 0x200},
    {L"sequence", 0x400},
    {L"", kTokenTableEnd},
};

// blur-more (0x60000) also holds blur's bit 0x20000, so "blur, blur-more" still gives 0x60000, and
// GetFormatName(0x20000) gives blur.
ZENOLO_TOKENS_CONSTINIT const XmlToken FilterTokens[] = {
    {L"blur", 0x20000},
    {L"blur-more", 0x60000},
    {L"mipmap", 0x10000},
    {L"grayscale", 0x80000},
    {L"ntsc-safe", 0x100000},
    {L"double-strike", 0x20000000},
    {L"smooth-edge", 0x40000000},
    {L"gradient", 0x800000},
    {L"gaussian-blur", 0x1000000},
    {L"flicker-filter", 0x2000000},
    {L"red-enhance", 0x4000000},
    {L"greenscreen", 0x8000000},
    {L"movie-mask", 0x10000000},
    {L"", kTokenTableEnd},
};

// The short words repeat the prefixed ones with the same bits, and every center is 0, so it adds
// nothing: "vt-top, hz-left" gives 4 | 0x400 = 0x404, and GetFormatName(0) and GetFormatName(8)
// give vt-center and vt-bottom, the first entries with those ids.
ZENOLO_TOKENS_CONSTINIT const XmlToken AlignmentTokens[] = {
    {L"vt-bottom", 8},
    {L"bottom", 8},
    {L"vt-center", 0},
    {L"vt-natural", 2},
    {L"vt-full", 1},
    {L"vt-top", 4},
    {L"vt-photo", 16},
    {L"top", 4},
    {L"hz-right", 0x800},
    {L"right", 0x800},
    {L"hz-center", 0},
    {L"hz-natural", 0x200},
    {L"hz-full", 0x100},
    {L"hz-left", 0x400},
    {L"hz-photo", 0x1000},
    {L"left", 0x400},
    {L"dt-front", 0x40000},
    {L"front", 0x40000},
    {L"dt-full", 0x10000},
    {L"dt-back", 0x80000},
    {L"back", 0x80000},
    {L"dt-center", 0},
    {L"", kTokenTableEnd},
};

ZENOLO_TOKENS_CONSTINIT const XmlToken TimeMeasurementTokens[] = {
    {L"seconds", 1},
    {L"frames", 2},
    {L"", kTokenTableEnd},
};

// full (3) is hz | vt, that is 1 | 2.
ZENOLO_TOKENS_CONSTINIT const XmlToken BlurDirectionTokens[] = {
    {L"hz", 1},
    {L"vt", 2},
    {L"full", 3},
    {L"", kTokenTableEnd},
};

ZENOLO_TOKENS_CONSTINIT const XmlToken BlurLevelTokens[] = {
    {L"low", 16},
    {L"high", 32},
    {L"", kTokenTableEnd},
};

// auto-up sits above the series values: "bezier, auto-up" gives 1 | 256 = 257, while linear adds
// no bit.
ZENOLO_TOKENS_CONSTINIT const XmlToken CameraSeriesTokens[] = {
    {L"linear", 0},
    {L"bezier", 1},
    {L"auto-up", 256},
    {L"", kTokenTableEnd},
};

// play and normal are both 1, and GetFormatName(1) gives play because it comes first.
ZENOLO_TOKENS_CONSTINIT const XmlToken PlayRateTokens[] = {
    {L"play", 1},
    {L"normal", 1},
    {L"pause", 2},
    {L"skip-forward", 32},
    {L"skip-end", 64},
    {L"skip-backward", 8},
    {L"skip-begin", 16},
    {L"", kTokenTableEnd},
};

// The entries are out of numeric order; lookups scan by word or by id, so order counts only where
// ids repeat, and here none do.
ZENOLO_TOKENS_CONSTINIT const XmlToken TrackTypeTokens[] = {
    {L"music-mixed", 1},
    {L"music-single", 0},
    {L"sound-effect", 2},
    {L"narrative", 3},
    {L"", kTokenTableEnd},
};

ZENOLO_TOKENS_CONSTINIT const XmlToken SequenceTokens[] = {
    {L"sequential", 0},
    {L"random", 1},
    {L"time-override", 2},
    {L"", kTokenTableEnd},
};

// ref-copy is 0: read bitwise it sets no bit, and GetFormatName(0) returns it because no other
// entry is 0.
ZENOLO_TOKENS_CONSTINIT const XmlToken ElementSettingTokens[] = {
    {L"read-only", 1},
    {L"hidden", 2},
    {L"stock-media", 4},
    {L"chapter-mark", 8},
    {L"time-dynamic", 16},
    {L"optional", 32},
    {L"temporary", 0x8000},
    {L"ref-copy", 0},
    {L"", kTokenTableEnd},
};

// Each NTSC entry carries the bit 0x400 and each PAL entry the bit 0x800, the same values DVD-NTSC
// and DVD-PAL have in CaptureFormatTokens; DVD-NTSC here is 0x100000 | 0x400.
ZENOLO_TOKENS_CONSTINIT const XmlToken BurnFormatTokens[] = {
    {L"DVD-NTSC", 0x100400},
    {L"DVD-PAL", 0x200800},
    {L"VIDEOTS-NTSC", 0x400400},
    {L"VIDEOTS-PAL", 0x800800},
    {L"ISO-NTSC", 0x1000400},
    {L"ISO-PAL", 0x2000800},
    {L"PDF", 0x8000000},
    {L"", kTokenTableEnd},
};

// No two words share a bit, so an OR of any of them keeps each chosen word's bit apart; IMAGE
// (0x20) and POSTER (0x40000) fall between the others.
ZENOLO_TOKENS_CONSTINIT const XmlToken CaptureFormatTokens[] = {
    {L"WMV", 1},
    {L"H.264", 2},
    {L"QT", 4},
    {L"MPEG-1", 8},
    {L"MPEG-2", 16},
    {L"WEB-LORES", 0x100},
    {L"WEB-HIRES", 0x200},
    {L"DVD-NTSC", 0x400},
    {L"DVD-PAL", 0x800},
    {L"PC", 0x1000},
    {L"PC-ACTIONSAFE", 0x2000},
    {L"I-FRAME", 0x4000},
    {L"WMV-NTSC", 0x10000},
    {L"WMV-WEB", 0x20000},
    {L"DVD-LABEL", 0x100000},
    {L"DVD-CASE", 0x200000},
    {L"DVD-INSERT", 0x400000},
    {L"PHOTOBOOK-COVER", 0x800000},
    {L"IMAGE", 0x20},
    {L"POSTER", 0x40000},
    {L"PHOTOBOOK", 0x80000},
    {L"", kTokenTableEnd},
};

ZENOLO_TOKENS_CONSTINIT const XmlToken EndActionTokens[] = {
    {L"menu", 0x10000},
    {L"continue", 0x20000},
    {L"loop", 0x40000},
    {L"", kTokenTableEnd},
};

ZENOLO_TOKENS_CONSTINIT const XmlToken InstallSettingTokens[] = {
    {L"silent", 1},
    {L"", kTokenTableEnd},
};
// clang-format on

XmlToken::XmlToken(const wchar_t *name, unsigned id, const wchar_t *value, bool takesValue)
    : id(id)
    , takesValue(takesValue)
{
    // With no name, an id up to kTokenTableEnd borrows its name from the main table, and any other
    // id gets an empty name; the check against this stops a table entry from reading its own name
    // while that entry is being built.
    std::wstring_view source;
    if (name)
        source = name;
    else if (id <= kTokenTableEnd && this != &XmlTokenTable[id])
        source = XmlTokenTable[id].Name();
    // Names are cut to kNameSize - 1 characters; GetTokenId relies on this when it refuses any
    // longer name.
    std::size_t n = std::min(source.size(), kNameSize - 1);
    source.copy(m_name, n);

    // The value is cut to kValueLimit characters before each backslash-n pair becomes a carriage
    // return and line feed, so L"a\\nb" becomes a, CR, LF, b. A pair split by the cut stays a lone
    // backslash, and the result is never longer than the cut text.
    if (value) {
        std::wstring_view text(value);
        text = text.substr(0, std::min(text.size(), kValueLimit));
        this->value.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'n') {
                this->value += L"\r\n";
                ++i;
            } else {
                this->value += text[i];
            }
        }
    }
}

// A linear scan in which the first entry with the id wins. Entry 0 is scanned with whatever id it
// holds at that moment, and an id that no entry has gives null.
const wchar_t *GetTokenName(unsigned id)
{
    for (const XmlToken *t = XmlTokenTable; !t->IsTerminator(); ++t) {
        if (t->id == id)
            return t->Name();
    }
    return nullptr;
}

unsigned GetTokenId(const wchar_t *name)
{
    // A null name gives kTokenIdUnknown without being read.
    return name ? GetTokenId(std::wstring_view(name)) : kTokenIdUnknown;
}

unsigned GetTokenId(std::wstring_view name)
{
    // A name of kNameSize characters or more can never equal a stored name, which holds at most
    // kNameSize - 1 characters, so it is refused before being folded.
    if (name.empty() || name.size() >= XmlToken::kNameSize)
        return kTokenIdUnknown;
    // Every attribute of every document read comes through here. The names never change, so the
    // first entry of each name (folded) is found once; its id is read at each call, as entry 0's
    // is the command-line tokenizer's to set.
    static const std::unordered_map<std::wstring, const XmlToken *> firstOfName = [] {
        // The language runs this once, on the first call, and any call made at the same time waits
        // for it to finish.
        std::unordered_map<std::wstring, const XmlToken *> map;
        for (const XmlToken *t = XmlTokenTable; !t->IsTerminator(); ++t)
            map.emplace(ToLower(t->Name()), t);
        return map;
    }();
    // The name is folded the same way, so "SRC" and "Src" both find src and give 2.
    const auto found = firstOfName.find(ToLower(name));
    return found == firstOfName.end() ? kTokenIdUnknown : found->second->id;
}

namespace {

const XmlToken *FindWord(std::wstring_view word, const XmlToken *table)
{
    if (!table)
        return nullptr;
    for (const XmlToken *t = table; !t->IsTerminator(); ++t) {
        // The match ignores case but trims nothing, so " loop" does not match loop.
        if (EqualsNoCase(t->Name(), word))
            return t;
    }
    return nullptr;
}

bool IsBlank(wchar_t c)
{
    // Only space and tab count as blanks; a line break next to a list word stays in the word, and
    // the word then misses.
    return c == L' ' || c == L'\t';
}

} // namespace

int GetFormatValue(std::wstring_view attributeName, std::wstring_view value, const XmlToken *table)
{
    // The whole value must be one word of the table: "Frames" in TimeMeasurementTokens gives 2,
    // while "frames, seconds" misses.
    if (const XmlToken *t = FindWord(value, table))
        return static_cast<int>(t->id);
    ReportError("XmlAttribute::GetFormatValue", 3,
                L"XML ATTRIBUTE ERROR - The value '%s' does not match a valid pattern. The full "
                L"attribute pair is: \n\t(attribute) \"%s = %s\".",
                value, attributeName, value);
    // A miss is reported at severity 3 and gives 0, which several tables also use for a real word.
    return 0;
}

int GetBitwiseValue(std::wstring_view attributeName, std::wstring_view value, const XmlToken *table)
{
    // Values hold at most 2047 characters; a longer text is read as far as that.
    const std::wstring_view text = value.substr(0, std::min<std::size_t>(value.size(), 2047));
    int result = 0;
    std::size_t pos = 0;
    // Words are split at commas. The blanks before a comma and after one are dropped, but not
    // those before the first word or after the last, so "optimize , loop" gives 3 while "
    // optimize" is reported.
    while (pos < text.size()) {
        std::size_t comma = text.find(L',', pos);
        std::size_t end = comma == std::wstring_view::npos ? text.size() : comma;
        std::size_t wordEnd = end;
        if (comma != std::wstring_view::npos) {
            while (wordEnd > pos && IsBlank(text[wordEnd - 1]))
                --wordEnd;
        }
        const std::wstring_view word = text.substr(pos, wordEnd - pos);
        // An unknown word is reported and left out, and the words around it still count.
        if (const XmlToken *t = FindWord(word, table)) {
            result |= static_cast<int>(t->id);
        } else {
            ReportError("XmlAttribute::GetBitwiseValue", 3,
                        L"XML ATTRIBUTE ERROR - The bitwise value '%s' does not match a valid "
                        L"pattern. The full attribute pair is: \n\t(attribute) \"%s = %s\".",
                        word, attributeName, value);
        }
        // A trailing comma ends the loop with pos at the end, so "loop," gives 2 with no report.
        // "loop,,mute-audio" reports the empty word between the commas and gives 2 | 4 = 6.
        if (comma == std::wstring_view::npos)
            break;
        pos = comma + 1;
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
    }
    return result;
}

const wchar_t *GetFormatName(int number, const XmlToken *table)
{
    if (!table)
        return nullptr;
    for (const XmlToken *t = table; !t->IsTerminator(); ++t) {
        // The first entry with the number wins, so synonyms are written back as the earlier word.
        // A number that ORs several bits, like 3 in RenderSettingTokens, has no entry and gives
        // null.
        if (static_cast<int>(t->id) == number)
            return t->Name();
    }
    return nullptr;
}

} // namespace zenolo
