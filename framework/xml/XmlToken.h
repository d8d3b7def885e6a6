#pragma once
// The attribute-token vocabulary. Every XML attribute name the system reads or writes, and every
// command-line option, has one global number (its token id); readers switch on the id instead of
// comparing names. Attributes whose values are words turn them into numbers through the small
// enumeration tables below.
//
// All tables are constant-initialised (no static-construction order to worry about) and never
// change afterwards, except entry 0 of XmlTokenTable, which the command-line tokenizer uses as
// its scratch record.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace zenolo {

constexpr unsigned kTokenIdUnknown = 0xFFFF; // a name outside the vocabulary
constexpr unsigned kTokenTableEnd = 257;     // id of every table's terminator entry
constexpr std::size_t kTokenTableSize = 258; // entry 0, ids 1 to 256, the terminator

class XmlToken
{
public:
    static constexpr std::size_t kNameSize = 256;    // 255 characters and the terminator
    static constexpr std::size_t kValueLimit = 2048; // characters a value holds at most

    // A table entry: a name (at most 255 characters are kept) and a number.
    constexpr XmlToken(std::wstring_view name, unsigned id, bool takesValue = false)
        : id(id)
        , takesValue(takesValue)
    {
        std::size_t n = name.size() < kNameSize - 1 ? name.size() : kNameSize - 1;
        for (std::size_t i = 0; i < n; ++i)
            m_name[i] = name[i];
    }
    // A token made at run time. Without a name it takes the name of the XmlTokenTable entry with
    // the same id. The value keeps at most 2048 characters, and every backslash followed by the
    // letter n becomes a carriage return and line feed.
    XmlToken(const wchar_t *name, unsigned id, const wchar_t *value, bool takesValue);
    constexpr virtual ~XmlToken() = default;

    constexpr const wchar_t *Name() const { return m_name; }
    constexpr bool IsTerminator() const { return m_name[0] == 0; }

    unsigned id = 0;
    bool takesValue = false;
    std::wstring value;

private:
    wchar_t m_name[kNameSize] = {};
};

// Entry 0 "unknown" (id 0xFFFF until the tokenizer runs, then 0), entries 1 to 256 the names
// below, entry 257 the terminator.
extern XmlToken XmlTokenTable[kTokenTableSize];

// Enumeration tables: words and numbers, each ended by a terminator (id 257, empty name).
// Several words may carry the same number.
extern const XmlToken AppModeTokens[];
extern const XmlToken ServerTypeTokens[];
extern const XmlToken RenderSettingTokens[];
extern const XmlToken FilterTokens[];
extern const XmlToken AlignmentTokens[];
extern const XmlToken TimeMeasurementTokens[];
extern const XmlToken BlurDirectionTokens[];
extern const XmlToken BlurLevelTokens[];
extern const XmlToken CameraSeriesTokens[];
extern const XmlToken PlayRateTokens[];
extern const XmlToken TrackTypeTokens[];
extern const XmlToken SequenceTokens[];
extern const XmlToken ElementSettingTokens[];
extern const XmlToken BurnFormatTokens[];
extern const XmlToken CaptureFormatTokens[];
extern const XmlToken EndActionTokens[];
extern const XmlToken InstallSettingTokens[]; // the installer's "+setting" words

// The name of the first XmlTokenTable entry (scanning from entry 0) with that id; nullptr when
// none does (257 included: the terminator's empty name ends the scan).
const wchar_t *GetTokenName(unsigned id);
// The id of the first entry whose name equals the given one without regard to case; 0xFFFF for
// a null or empty name or when none does.
unsigned GetTokenId(const wchar_t *name);
unsigned GetTokenId(std::wstring_view name);

// The number of the first word of the table that equals the whole value without regard to case.
// None: a warning report naming the attribute (name and value) and 0.
int GetFormatValue(std::wstring_view attributeName, std::wstring_view value, const XmlToken *table);
// The OR of the numbers of the comma-separated words of the value. A word of no table is reported
// (a warning) and adds nothing.
int GetBitwiseValue(std::wstring_view attributeName, std::wstring_view value,
                    const XmlToken *table);
// The first word of the table that carries the number, or nullptr.
const wchar_t *GetFormatName(int number, const XmlToken *table);

// Token ids by name: tok::src is the id of "src", tok::cmdBranding that of "+branding",
// tok::cmdNoCleanup that of "-cleanup", tok::xsiSchemaLocation that of "xsi:schemaLocation".
namespace tok {
constexpr unsigned type = 1;
constexpr unsigned src = 2;
constexpr unsigned dst = 3;
constexpr unsigned extraDst = 4;
constexpr unsigned xlink = 5;
constexpr unsigned subdoc = 6;
constexpr unsigned thumbnail = 7;
constexpr unsigned overlay = 8;
constexpr unsigned glyph = 9;
constexpr unsigned attribute = 10;
constexpr unsigned title = 11;
constexpr unsigned author = 12;
constexpr unsigned caption = 13;
constexpr unsigned description = 14;
constexpr unsigned comments = 15;
constexpr unsigned tier = 16;
constexpr unsigned category = 17;
constexpr unsigned theme = 18;
constexpr unsigned sortOrder = 19;
constexpr unsigned keywords = 20;
constexpr unsigned createData = 21;
constexpr unsigned modifyDate = 22;
constexpr unsigned name = 23;
constexpr unsigned firstName = 24;
constexpr unsigned lastName = 25;
constexpr unsigned address1 = 26;
constexpr unsigned address2 = 27;
constexpr unsigned city = 28;
constexpr unsigned stateOrProvinceCode = 29;
constexpr unsigned countryCode = 30;
constexpr unsigned postalCode = 31;
constexpr unsigned phone = 32;
constexpr unsigned fax = 33;
constexpr unsigned userName = 34;
constexpr unsigned userPassword = 35;
constexpr unsigned email = 36;
constexpr unsigned branding = 37;
constexpr unsigned locale = 38;
constexpr unsigned status = 39;
constexpr unsigned errorCode = 40;
constexpr unsigned errorMessage = 41;
constexpr unsigned burnFormat = 42;
constexpr unsigned captureFormat = 43;
constexpr unsigned outputFormat = 44;
constexpr unsigned outputDst = 45;
constexpr unsigned reportSrc = 46;
constexpr unsigned reportDst = 47;
constexpr unsigned frameRate = 48;
constexpr unsigned frameHeight = 49;
constexpr unsigned frameWidth = 50;
constexpr unsigned bitRate = 51;
constexpr unsigned severity = 52;
constexpr unsigned attrName = 53;
constexpr unsigned label = 54;
constexpr unsigned format = 55;
constexpr unsigned unitPrice = 56;
constexpr unsigned unitDiscount = 57;
constexpr unsigned copyPrice = 58;
constexpr unsigned copyDiscount = 59;
constexpr unsigned salesTax = 60;
constexpr unsigned shippingMethod = 61;
constexpr unsigned shippingPrice = 62;
constexpr unsigned totalPrice = 63;
constexpr unsigned authorizationCode = 64;
constexpr unsigned oemReference = 65;
constexpr unsigned minLength = 66;
constexpr unsigned maxLength = 67;
constexpr unsigned defaultValue = 68;
constexpr unsigned value = 69;
constexpr unsigned minValue = 70;
constexpr unsigned maxValue = 71;
constexpr unsigned refValue = 72;
constexpr unsigned copies = 73;
constexpr unsigned use = 74;
constexpr unsigned maxLines = 75;
constexpr unsigned printDpi = 76;
constexpr unsigned printWidth = 77;
constexpr unsigned printHeight = 78;
constexpr unsigned srcShortened = 79;
constexpr unsigned srcExtended = 80;
constexpr unsigned srcMenu = 81;
constexpr unsigned useCount = 82;
constexpr unsigned checkSum = 83;
constexpr unsigned mechRights = 84;
constexpr unsigned syncRights = 85;
constexpr unsigned aspectRatio = 86;
constexpr unsigned timeMeasurement = 87;
constexpr unsigned startTime = 88;
constexpr unsigned endTime = 89;
constexpr unsigned duration = 90;
constexpr unsigned overlapTime = 91;
constexpr unsigned centerX = 92;
constexpr unsigned centerY = 93;
constexpr unsigned centerZ = 94;
constexpr unsigned width = 95;
constexpr unsigned height = 96;
constexpr unsigned depth = 97;
constexpr unsigned addSetting = 98;
constexpr unsigned removeSetting = 99;
constexpr unsigned addFilter = 100;
constexpr unsigned removeFilter = 101;
constexpr unsigned justify = 102;
constexpr unsigned alignment = 103;
constexpr unsigned color = 104;
constexpr unsigned backgroundColor = 105;
constexpr unsigned foregroundColor = 106;
constexpr unsigned colorKeyMin = 107;
constexpr unsigned colorKeyMax = 108;
constexpr unsigned inTime = 109;
constexpr unsigned outTime = 110;
constexpr unsigned trackType = 111;
constexpr unsigned playRate = 112;
constexpr unsigned albumTitle = 113;
constexpr unsigned artist = 114;
constexpr unsigned genre = 115;
constexpr unsigned style = 116;
constexpr unsigned writer = 117;
constexpr unsigned composer = 118;
constexpr unsigned publisher = 119;
constexpr unsigned organization = 120;
constexpr unsigned contact = 121;
constexpr unsigned credits = 122;
constexpr unsigned inFrame = 123;
constexpr unsigned outFrame = 124;
constexpr unsigned backgroundImage = 125;
constexpr unsigned backgroundAlpha = 126;
constexpr unsigned foregroundImage = 127;
constexpr unsigned fontName = 128;
constexpr unsigned fontSize = 129;
constexpr unsigned fontColor = 130;
constexpr unsigned fontBoldness = 131;
constexpr unsigned startX = 132;
constexpr unsigned startY = 133;
constexpr unsigned startZ = 134;
constexpr unsigned endX = 135;
constexpr unsigned endY = 136;
constexpr unsigned endZ = 137;
constexpr unsigned startAxisX = 138;
constexpr unsigned startAxisY = 139;
constexpr unsigned startAxisZ = 140;
constexpr unsigned endAxisX = 141;
constexpr unsigned endAxisY = 142;
constexpr unsigned endAxisZ = 143;
constexpr unsigned startSize = 144;
constexpr unsigned startWidth = 145;
constexpr unsigned startHeight = 146;
constexpr unsigned startDepth = 147;
constexpr unsigned endSize = 148;
constexpr unsigned endWidth = 149;
constexpr unsigned endHeight = 150;
constexpr unsigned endDepth = 151;
constexpr unsigned startAlpha = 152;
constexpr unsigned endAlpha = 153;
constexpr unsigned startLevel = 154;
constexpr unsigned endLevel = 155;
constexpr unsigned startBlur = 156;
constexpr unsigned endBlur = 157;
constexpr unsigned blurLevel = 158;
constexpr unsigned blurDirection = 159;
constexpr unsigned filterType = 160;
constexpr unsigned seriesType = 161;
constexpr unsigned fieldOfView = 162;
constexpr unsigned eyeValues = 163;
constexpr unsigned lookValues = 164;
constexpr unsigned upValues = 165;
constexpr unsigned startIndex = 166;
constexpr unsigned endIndex = 167;
constexpr unsigned itemDuration = 168;
constexpr unsigned itemOverlap = 169;
constexpr unsigned minOccurs = 170;
constexpr unsigned maxOccurs = 171;
constexpr unsigned minChoices = 172;
constexpr unsigned maxChoices = 173;
constexpr unsigned minWidth = 174;
constexpr unsigned minHeight = 175;
constexpr unsigned xsiSchemaLocation = 176;
constexpr unsigned xmlnsXsi = 177;
constexpr unsigned xmlns = 178;
constexpr unsigned totalTime = 179;
constexpr unsigned machineName = 180;
constexpr unsigned percentComplete = 181;
constexpr unsigned appName = 182;
constexpr unsigned appVersion = 183;
constexpr unsigned appArchitecture = 184;
constexpr unsigned appDomain = 185;
constexpr unsigned appCategory = 186;
constexpr unsigned userAccess = 187;
constexpr unsigned appBranding = 188;
constexpr unsigned appLocale = 189;
constexpr unsigned appNotification = 190;
constexpr unsigned burnConfiguration = 191;
constexpr unsigned printConfiguration = 192;
constexpr unsigned jobExpiration = 193;
constexpr unsigned jobSpace = 194;
constexpr unsigned renderSpace = 195;
constexpr unsigned systemSpace = 196;
constexpr unsigned matrixConfig = 197;
constexpr unsigned xmlToken = 198;
constexpr unsigned envReplacement = 199;
constexpr unsigned cacheIn = 200;
constexpr unsigned cacheOut = 201;
constexpr unsigned port = 202;
constexpr unsigned navigateLeft = 203;
constexpr unsigned navigateRight = 204;
constexpr unsigned navigateUp = 205;
constexpr unsigned navigateDown = 206;
constexpr unsigned endAction = 207;
constexpr unsigned productCode = 208;
constexpr unsigned jobNumber = 209;
constexpr unsigned id = 210;
constexpr unsigned refId = 211;
constexpr unsigned dbId = 212;
constexpr unsigned outputRefId = 213;
constexpr unsigned sku = 214;
constexpr unsigned refSku = 215;
constexpr unsigned summary = 216;
constexpr unsigned details = 217;
constexpr unsigned sample = 218;
constexpr unsigned refScene = 219;
constexpr unsigned xTextOffset = 220;
constexpr unsigned yTextOffset = 221;
constexpr unsigned lowRes = 222;
constexpr unsigned midRes = 223;
constexpr unsigned highRes = 224;
constexpr unsigned renderTag = 225;
constexpr unsigned btnUp = 226;
constexpr unsigned btnDown = 227;
constexpr unsigned btnDisabled = 228;
constexpr unsigned btnSelected = 229;
constexpr unsigned normalBackgroundColor = 230;
constexpr unsigned normalTextColor = 231;
constexpr unsigned selectedBackgroundColor = 232;
constexpr unsigned selectedTextColor = 233;
constexpr unsigned disabledBackgroundColor = 234;
constexpr unsigned disabledTextColor = 235;
constexpr unsigned cmdBranding = 236;
constexpr unsigned cmdLocale = 237;
constexpr unsigned cmdCacheIn = 238;
constexpr unsigned cmdCacheOut = 239;
constexpr unsigned cmdSku = 240;
constexpr unsigned cmdAccess = 241;
constexpr unsigned cmdDebug = 242;
constexpr unsigned cmdVerify = 243;
constexpr unsigned cmdBurn = 244;
constexpr unsigned cmdCleanup = 245;
constexpr unsigned cmdNoCleanup = 246;
constexpr unsigned cmdSetting = 247;
constexpr unsigned cmdNoSetting = 248;
constexpr unsigned cmdUpdate = 249;
constexpr unsigned cmdPackage = 250;
constexpr unsigned cmdProduction = 251;
constexpr unsigned cmdPresentation = 252;
constexpr unsigned cmdBatch = 253;
constexpr unsigned cmdReentrant = 254;
constexpr unsigned cmdPath = 255;
constexpr unsigned cmdMediaType = 256;
} // namespace tok

} // namespace zenolo
