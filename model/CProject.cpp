#include "model/CProject.h"

#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/MessagePump.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace zenolo {

namespace {

// What the payment page may have left in the order: none of it belongs in a file.
bool IsPaymentSecret(const XmlAttribute &attribute)
{
    static const wchar_t *const names[] = {L"authorizationCode", L"ccType", L"ccNameOnCard",
                                           L"ccNum", L"ccCode", L"ccExp", L"cardNumber",
                                           L"cardCode"};
    if (attribute.GetTokenId() == int(tok::authorizationCode))
        return true;
    for (const wchar_t *name : names) {
        if (EqualsNoCase(attribute.GetName(), name))
            return true;
    }
    return false;
}

void StripPaymentData(XmlElement *element)
{
    std::vector<XmlAttribute *> secrets;
    for (const auto &attribute : element->GetAttributes()) {
        if (IsPaymentSecret(*attribute))
            secrets.push_back(attribute.get());
    }
    for (XmlAttribute *attribute : secrets)
        element->DeleteAttribute(attribute);
    std::vector<XmlElement *> children;
    for (const auto &child : element->GetChildren())
        children.push_back(child.get());
    for (XmlElement *child : children) {
        if (EqualsNoCase(child->GetName(), L"BillingInfo"))
            element->RemoveChild(child);
        else
            StripPaymentData(child);
    }
}

std::wstring TrimSeparators(std::wstring path)
{
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

// The page changes' saves: one writer thread at a time, started when a save is asked and none
// is being written, ending when no save waits.
class BackgroundSaves
{
public:
    struct Job
    {
        std::unique_ptr<CProject> project;
        std::wstring name;
        std::wstring userFolder;
        CProject::Content content = CProject::Content::Whole;
    };

    ~BackgroundSaves()
    {
        // The program ends: a save being written is finished (a half-written one would only
        // be thrown away, but its thread must not outlive what it reads).
        Wait(false);
        if (m_thread.joinable())
            m_thread.join();
    }

    void Start(Job job)
    {
        std::unique_lock lock(m_mutex);
        if (m_waiting && m_waiting->content == CProject::Content::Whole)
            job.content = CProject::Content::Whole;
        m_waiting = std::move(job);
        if (m_writing)
            return;
        m_writing = true;
        // The last writer said it was done before it ended: joining it takes no time.
        std::thread last = std::move(m_thread);
        m_thread = std::thread([this] { Write(); });
        lock.unlock();
        if (last.joinable())
            last.join();
    }

    bool Busy()
    {
        std::scoped_lock lock(m_mutex);
        return m_writing;
    }

    void Wait(bool pump)
    {
        std::unique_lock lock(m_mutex);
        if (!pump || !IsUiThread()) {
            m_done.wait(lock, [this] { return !m_writing; });
            return;
        }
        // On the window's thread the messages go on: the writer may need it to show a box.
        while (m_writing) {
            lock.unlock();
            PumpPendingMessages();
            lock.lock();
            m_done.wait_for(lock, std::chrono::milliseconds(10), [this] { return !m_writing; });
        }
    }

private:
    void Write()
    {
        std::unique_lock lock(m_mutex);
        while (m_waiting) {
            Job job = std::move(*m_waiting);
            m_waiting.reset();
            lock.unlock();
            job.project->Save(job.name, job.userFolder, job.content);
            job.project.reset();
            lock.lock();
        }
        m_writing = false;
        m_done.notify_all();
        lock.unlock();
        WakeMessageLoop();
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    std::optional<Job> m_waiting;
    bool m_writing = false;
    std::thread m_thread;
};

BackgroundSaves &Saves()
{
    static BackgroundSaves saves;
    return saves;
}

} // namespace

CProject::CProject() = default;

CProject::CProject(const XmlElement &element) : QORBuildRequirements(element) {}

CProject::~CProject() = default;

std::wstring CProject::ProjectsFolder(std::wstring_view userFolder)
{
    return Format(L"%s\\Projects\\", TrimSeparators(ExpandPath(userFolder)));
}

bool CProject::Save(std::wstring_view name, std::wstring_view userFolder, Content content)
{
    StripPaymentData(this);
    // The project is written new beside the saved one and renamed over it only once it is
    // whole: a crash or a power cut while it is written leaves the last saved project as it was.
    // The work root is pointed at that folder for this package only: it is passed down instead
    // of changing the process-wide work folder that other threads read.
    const std::wstring folder = ProjectsFolder(userFolder);
    const std::wstring saving = folder + L"Saving";
    DeleteFolderTree(saving);
    GatherOptions options;
    options.workRoot = saving + L"\\";
    options.keepRotation = true;
    options.placementsOnly = content == Content::Placements;
    CreateFolders(options.workRoot);
    const std::wstring cabinet = Format(L"%s.cab", std::wstring(name));
    bool saved = WriteBuildPackage(saving, name, gather::Prepare, options) &&
                 FlushFile(Format(L"%s\\%s", saving, cabinet)) &&
                 MoveFile(Format(L"%s\\%s", saving, cabinet), folder + cabinet, true);
    DeleteFolderTree(saving);
    return saved;
}

void CProject::SaveInBackground(std::unique_ptr<CProject> project, std::wstring name,
                                std::wstring userFolder, Content content)
{
    if (project)
        Saves().Start({std::move(project), std::move(name), std::move(userFolder), content});
}

bool CProject::IsSaving()
{
    return Saves().Busy();
}

void CProject::WaitForSaves()
{
    Saves().Wait(true);
}

bool CProject::Forget(std::wstring_view name, std::wstring_view userFolder)
{
    WaitForSaves();
    const std::wstring cabinet = Format(L"%s%s.cab", ProjectsFolder(userFolder), std::wstring(name));
    return !IsFile(cabinet) || DeleteFile(cabinet);
}

std::unique_ptr<QORBuildRequest> CProject::Load(std::wstring_view cabinet)
{
    if (cabinet.empty() || !IsFile(cabinet))
        return nullptr;
    WaitForSaves();
    const std::wstring work = TrimSeparators(ExpandPath(zenolo::GetWorkFolder()));
    const std::wstring cab(cabinet);

    size_t slash = cab.find_last_of(L"\\/");
    std::wstring project = slash == std::wstring::npos ? cab : cab.substr(slash + 1);
    size_t dot = project.rfind(L'.');
    if (dot != std::wstring::npos)
        project.resize(dot);
    if (!IsSafeSku(project))
        return nullptr;

    // From an empty work folder: what an earlier load left (a stale BuildRequest.xml of a
    // cabinet that failed to unpack) must never be read as this project.
    if (work.empty() || work.starts_with(L"//"))
        return nullptr;
    DeleteFolderTree(work);
    CreateFolders(work);

    // Unpacking takes a moment: the wait cursor shows it.
    UiWaitCursor wait;
    if (!QORMediaServer::ExtractCabFile(cab, work, false))
        return nullptr;

    const std::wstring folder = Format(L"%s\\%s", work, project);
    const std::wstring requestFile = folder + L"\\BuildRequest.xml";
    if (!IsFile(requestFile))
        return nullptr;

    std::wstring dtd = Format(L"%s\\Configuration.dtd", TrimSeparators(GetClientRoot()));
    if (IsFile(dtd))
        CopyFile(dtd, Format(L"%s\\%s", work, L"Configuration.dtd"));

    // A saved project is read like anything from outside: a broken one fails alone.
    XmlDocument document;
    std::unique_ptr<QORBuildRequest> request;
    if (document.Open(requestFile, XmlReadOptions::Outside()) && document.Read()
        && document.GetRoot())
        request = std::make_unique<QORBuildRequest>(*document.GetRoot());
    document.ReleaseParser();
    if (!request)
        return nullptr;

    // The cabinet stays: the work unpacked from it lives only in the work folder, which the
    // next start empties, so after a crash the saved project is offered again. The next save
    // replaces it; the order made of it, once sent, removes it.

    if (const XmlAttribute *refSku = request->GetAttribute(tok::refSku)) {
        if (IsSafeSku(refSku->GetValue())) {
            std::wstring target = Format(L"%s\\%s", work, refSku->GetValue());
            // Folder names are compared as the file system does: a refSku differing from the
            // project name only in case still names another folder.
            if (target != folder) {
                DeleteFolderTree(target);
                if (!MoveFile(folder, target, false))
                    ReportError("CProject::Load", 3,
                                L"The saved project's folder %s could not be renamed to %s: %s",
                                folder, target, LastErrorText());
            }
        } else {
            ReportError("CProject::Load", 3, L"The saved project names an unusable product %s.",
                        refSku->GetValue());
        }
    }
    return request;
}

std::vector<std::wstring> CProject::ListSaved(std::wstring_view userFolder)
{
    std::vector<std::wstring> list;
    const std::wstring folder = TrimSeparators(ProjectsFolder(userFolder));
    if (!IsFolder(folder))
        return list;
    for (const FolderEntry &entry : ListFolder(folder, L"*.cab")) {
        if (!entry.isFolder)
            list.push_back(Format(L"%s\\%s", folder, entry.name));
    }
    std::sort(list.begin(), list.end(),
              [](const std::wstring &a, const std::wstring &b) { return CompareNoCase(a, b) < 0; });
    return list;
}

std::unique_ptr<QORBuildRequest> OpenSavedProject(WindowHandle owner, const OpenProjectAsk &ask)
{
    std::vector<std::wstring> saved = CProject::ListSaved(GetClientRoot());
    if (saved.empty() || !ask)
        return nullptr;
    const std::wstring &cabinet = saved.front();
    if (ask(owner, cabinet) != 0) {
        CProject::WaitForSaves();
        DeleteFile(cabinet);
        return nullptr;
    }
    return CProject::Load(cabinet);
}

} // namespace zenolo
