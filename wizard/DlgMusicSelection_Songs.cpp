// The song files of the music library: song folders, the audio catalogue service call and the
// catalogue's xlink paths.

#include "wizard/DlgMusicSelection.h"

#include "framework/app/PathRoots.h"
#include "framework/app/SecretRegistry.h"
#include "framework/app/Settings.h"
#include "framework/net/AnswerFiles.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"

#include <mutex>

namespace zenolo {

namespace {

constexpr wchar_t kAudioFolder[] = L"QORAudioServer";
constexpr size_t kSkuRoom = 256;

std::mutex &HookMutex()
{
    static std::mutex mutex;
    return mutex;
}

DlgMusicSelection::RetryQuestion &RetryHook()
{
    static DlgMusicSelection::RetryQuestion question;
    return question;
}

std::wstring AttributeText(const XmlElement *element, unsigned id)
{
    const XmlAttribute *attribute = element ? element->GetAttribute(int(id)) : nullptr;
    return attribute ? attribute->GetValue() : std::wstring();
}

// The media prefix: the branding of the first file server whose key names "_media" and which is
// not the base server; else the application's branding.
std::wstring MediaPrefix()
{
    for (const auto &record : MediaServerList) {
        if (!record || !EqualsNoCase(record->name, L"FileServerResource"))
            continue;
        if (FindNoCase(record->xmlToken, L"_media") == std::wstring::npos ||
            EqualsNoCase(record->branding, L"BASE"))
            continue;
        return record->branding;
    }
    const std::wstring branding = GetSetting(Setting::Branding);
    return branding.empty() ? std::wstring(L"QOR") : branding;
}

} // namespace

bool DlgMusicSelection::IsSongSku(std::wstring_view sku)
{
    if (sku.empty() || sku.size() >= kSkuRoom || sku == L"." || sku == L"..")
        return false;
    return sku.find_first_of(std::wstring_view(L"/\\:\0", 4)) == std::wstring_view::npos;
}

std::wstring DlgMusicSelection::SongFilePath(std::wstring_view sku, std::wstring_view file)
{
    if (!IsSongSku(sku))
        return {};
    return Format(L"%s\\%s\\%s\\%s", GetServerRoot(), std::wstring(kAudioFolder),
                  std::wstring(sku), std::wstring(file));
}

std::wstring DlgMusicSelection::XlinkAddress(std::wstring_view source)
{
    const size_t slash = source.rfind(L'\\');
    if (slash == std::wstring_view::npos)
        return {};
    return std::wstring(source.substr(0, slash + 1)) + L"xlink.xml";
}

void DlgMusicSelection::SetRetryQuestion(RetryQuestion question)
{
    std::scoped_lock lock(HookMutex());
    RetryHook() = std::move(question);
}

DlgMusicSelection::RetryQuestion DlgMusicSelection::GetRetryQuestion()
{
    std::scoped_lock lock(HookMutex());
    return RetryHook();
}

void DlgMusicSelection::SetXlinkPaths()
{
    QORDatabase *db = QORDatabase::Instance();
    if (!db)
        return;
    std::scoped_lock lock(QORDatabase::Mutex());
    if (!db->AudioResourceList)
        return;
    for (const auto &entry : db->AudioResourceList->GetChildren()) {
        XmlAttribute *xlink = entry->GetAttribute(int(tok::xlink), false);
        if (!xlink)
            continue;
        const std::wstring path = SongFilePath(AttributeText(entry.get(), tok::sku), L"xlink.xml");
        if (!path.empty() && IsFile(path))
            xlink->SetValue(path);
    }
}

void DownloadAudioCatalogue()
{
    const std::wstring destination = Format(L"%s\\%sAudioServer\\AUD-en_US.xml", GetServerRoot(),
                                            MediaPrefix());
    QORMediaServer *server = FindMediaServer({}, L"AudioResourceServer");
    if (!server)
        return;
    std::wstring address;
    ResolveServerPath(L"url_audio_resources", address);
    const std::wstring body = Format(L"username=%s&password=%s&locale=%s",
                                     UrlEncodeFormValue(server->userName),
                                     UrlEncodeFormValue(server->userPassword),
                                     UrlEncodeFormValue(L"en_US"));
    std::wstring answer;
    if (server->PostRequest(address, body, &answer) != 0)
        return;

    // Kept through the one writer of answers: the answer replaces the catalogue only when it
    // reads as an XML document and holds no secret of the program's, and it is written beside
    // the old file and renamed over it: a broken, cut or echoing answer never leaves the program
    // without its song list.
    WriteAndReadAnswer(destination, answer, {}, OldAnswerFile::Keep);
    WipeText(answer);
}

} // namespace zenolo
