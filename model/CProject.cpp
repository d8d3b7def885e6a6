#include "model/CProject.h"

#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/QORData.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/System.h"
#include "platform/base/Text.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/MessagePump.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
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

// A folder the person knows, for a message: the native form, without a trailing separator.
std::wstring Shown(std::wstring_view folder)
{
    std::string native = ResolveNativePath(ExpandPath(folder));
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return FromUtf8(native);
}

bool DiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

// What the person reads when a save failed: what was not saved and what to do. The cause in the
// system's own words (scratch paths, the archiver's output) is in the session log.
std::wstring NotSavedText(bool full, std::wstring_view userFolder)
{
    if (full)
        return Format(L"Your work could not be saved: the disk is full. There is not enough free "
                      L"space in %s. Please make room there; until then the project saved last "
                      L"is kept.",
                      Shown(userFolder));
    return Format(L"Your work could not be saved in %s. The project saved last is kept; the "
                  L"cause is written in the session log.",
                  Shown(CProject::ProjectsFolder(userFolder)));
}

// The scratch folders of the saves: "<projects>\\Saving\\<n>", one for each save from the
// moment it is asked until it is written or dropped. What a killed run left there is removed
// by the first save of the next run.
// Held while the common folder is made or removed: a save asked on one thread while another's
// folder goes must not lose the common folder under its own.
std::mutex &ScratchMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::wstring NewScratchFolder(const std::wstring &projects)
{
    static std::vector<std::wstring> cleaned;
    static unsigned counter = 0;
    const std::wstring root = projects + L"Saving";
    std::scoped_lock lock(ScratchMutex());
    if (std::find(cleaned.begin(), cleaned.end(), root) == cleaned.end()) {
        DeleteFolderTree(root);
        cleaned.push_back(root);
    }
    const std::wstring folder = Format(L"%s\\%u", root, ++counter);
    DeleteFolderTree(folder);
    CreateFolders(folder + L"\\");
    return folder;
}

void RemoveScratchFolder(const std::wstring &folder)
{
    if (folder.empty())
        return;
    DeleteFolderTree(folder);
    // The last one out takes the common folder with it; one still in use keeps it.
    const size_t cut = folder.find_last_of(L"\\/");
    std::scoped_lock lock(ScratchMutex());
    if (cut != std::wstring::npos)
        RemoveFolder(folder.substr(0, cut));
}

// The identity of a written file: a file replaced, touched or deleted since is another.
bool SameFile(const FileInfo &a, const FileInfo &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs;
}

// What this program wrote last under each saved project's path, and the projects kept unanswered.
class SavedProjects
{
public:
    void Written(const std::wstring &cabinet, const std::wstring &fingerprint)
    {
        std::optional<FileInfo> info = GetFileInfo(cabinet);
        std::scoped_lock lock(m_mutex);
        if (info)
            m_written[Key(cabinet)] = {fingerprint, *info};
        else
            m_written.erase(Key(cabinet));
    }
    bool Holds(const std::wstring &cabinet, const std::wstring &fingerprint)
    {
        std::optional<FileInfo> info = GetFileInfo(cabinet);
        std::scoped_lock lock(m_mutex);
        auto found = m_written.find(Key(cabinet));
        return info && found != m_written.end() && found->second.fingerprint == fingerprint &&
               SameFile(found->second.file, *info);
    }
    void Keep(const std::wstring &cabinet)
    {
        std::scoped_lock lock(m_mutex);
        if (std::find(m_kept.begin(), m_kept.end(), Key(cabinet)) == m_kept.end())
            m_kept.push_back(Key(cabinet));
    }
    // A kept project at that path goes to a name of its own before anything replaces or
    // deletes it. False when it is kept and could not be moved (then nothing may touch it).
    bool SetAside(const std::wstring &cabinet)
    {
        std::scoped_lock lock(m_mutex);
        auto kept = std::find(m_kept.begin(), m_kept.end(), Key(cabinet));
        if (kept == m_kept.end())
            return true;
        if (!IsFile(cabinet)) {
            m_kept.erase(kept);
            return true;
        }
        const std::wstring stem = cabinet.substr(0, cabinet.size() - 4); // without ".cab"
        for (int n = 1; n < 1000; ++n) {
            const std::wstring aside =
                n == 1 ? stem + L".kept.cab" : Format(L"%s.kept%d.cab", stem, n);
            if (FileExists(aside))
                continue;
            if (!MoveFile(cabinet, aside, false)) {
                ReportError("CProject::SetAside", 3,
                            L"The saved project %s could not be set aside as %s: %s", cabinet,
                            aside, LastErrorText());
                return false;
            }
            LogInformation(
                "CProject::SetAside",
                Format(L"The saved project %s, kept at the start, is now %s.", cabinet, aside));
            m_kept.erase(kept);
            m_written.erase(Key(cabinet));
            return true;
        }
        return false;
    }

private:
    struct Record
    {
        std::wstring fingerprint;
        FileInfo file;
    };
    static std::wstring Key(const std::wstring &cabinet) { return ToLower(ExpandPath(cabinet)); }

    std::mutex m_mutex;
    std::map<std::wstring, Record> m_written;
    std::vector<std::wstring> m_kept;
};

SavedProjects &Saved()
{
    static SavedProjects saved;
    return saved;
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
        Wait(WhileWaiting::Block);
        if (m_thread.joinable())
            m_thread.join();
    }

    void Start(Job job)
    {
        std::unique_lock lock(m_mutex);
        if (m_waiting && m_waiting->content == CProject::Content::Whole)
            job.content = CProject::Content::Whole;
        // The save it replaces goes with its folder, outside the lock.
        std::optional<Job> replaced = std::move(m_waiting);
        m_waiting = std::move(job);
        if (m_writing) {
            lock.unlock();
            return;
        }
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

    // ServeMessages: on the window's thread its messages go on meanwhile (elsewhere it blocks).
    enum class WhileWaiting { Block, ServeMessages };
    void Wait(WhileWaiting mode)
    {
        std::unique_lock lock(m_mutex);
        if (mode == WhileWaiting::Block || !IsUiThread()) {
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
            std::wstring why;
            const bool written = job.project->Save(job.name, job.userFolder, job.content, &why);
            job.project.reset();
            // A page was left: what it freed (and the copy just written) goes back to the
            // system from this thread, never the window's.
            GiveBackFreeMemory();
            // One box for a run of failures: the person was told, and each page change would
            // only tell it again. Once a save is written, the next failure is told anew.
            if (written)
                m_failureTold = false;
            else if (!m_failureTold.exchange(true))
                ReportError("CProject::SaveInBackground", 3, L"%s", why);
            else
                LogInformation("CProject::SaveInBackground", why);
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
    std::atomic<bool> m_failureTold{false};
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

CProject::~CProject()
{
    RemoveScratchFolder(m_scratch);
}

std::unique_ptr<CProject> CProject::CopyOf(const QORBuildRequirements &product)
{
    std::scoped_lock lock(product.TreeMutex());
    return std::make_unique<CProject>(product);
}

std::wstring CProject::ProjectsFolder(std::wstring_view userFolder)
{
    return Format(L"%s\\Projects\\", TrimSeparators(ExpandPath(userFolder)));
}

std::wstring CProject::Fingerprint()
{
    if (!m_fingerprint.empty())
        return m_fingerprint;
    StripPaymentData(this);
    std::wstring text;
    WriteToString(text, 0);
    return text;
}

void CProject::FixInputs(std::wstring_view userFolder)
{
    if (!m_scratch.empty())
        return;
    m_fingerprint = Fingerprint();
    m_scratch = NewScratchFolder(ProjectsFolder(userFolder));

    // The photos the save reads that the program itself moves, renames and deletes: those of
    // the work folder. The person's own files (a photo not prepared yet, its "defaultValue")
    // are named as they are.
    // Compared in one spelling: "/" and "\\" both separate.
    auto spelled = [](std::wstring path) {
        std::replace(path.begin(), path.end(), L'/', L'\\');
        return path;
    };
    // (The setting: this class's own GetWorkFolder is a package's folder while one is made.)
    std::wstring work = WorkRoot({});
    if (work.empty() || work.starts_with(L"//"))
        return;
    work = spelled(work) + L'\\';
    std::map<std::wstring, std::wstring> linked; // work file -> its second name
    int collisions = 0;
    std::vector<XmlElement *> pending{this};
    while (!pending.empty()) {
        XmlElement *element = pending.back();
        pending.pop_back();
        for (const auto &child : element->GetChildren())
            pending.push_back(child.get());
        if (TypeCodeOf(element) != dcode::ImageRequirements)
            continue;
        XmlAttribute *value = element->GetAttribute(tok::value, false);
        if (!value || value->GetValue().empty())
            continue;
        const XmlAttribute *own = element->GetAttribute(tok::defaultValue, false);
        if (own && own->GetValue() == value->GetValue())
            continue;
        const std::wstring file = spelled(ExpandPath(value->GetValue()));
        if (file.size() <= work.size() || CompareNoCase(file.substr(0, work.size()), work) != 0 ||
            !IsFile(file))
            continue;
        auto found = linked.find(file);
        if (found == linked.end()) {
            // The file keeps its name (a prepared PNG is told by it); names met twice get a
            // folder of their own.
            std::wstring target = Format(L"%s\\Input\\%s", m_scratch, GetFileName(file));
            if (linked.empty())
                CreateFolders(GetParentFolder(target) + L"\\");
            bool made = LinkOrCopyFile(file, target);
            if (!made && LastErrorCode() == EEXIST) {
                target = Format(L"%s\\Input\\%d\\%s", m_scratch, ++collisions, GetFileName(file));
                CreateFolders(GetParentFolder(target) + L"\\");
                made = LinkOrCopyFile(file, target);
            }
            if (!made) {
                LogInformation("CProject::FixInputs",
                               Format(L"%s is read where it is: %s", file, LastErrorText()));
                continue;
            }
            found = linked.emplace(file, target).first;
        }
        m_fixed.emplace_back(value, value->GetValue());
        value->SetValue(found->second);
    }
}

void CProject::ReleaseInputs()
{
    for (auto &[value, original] : m_fixed)
        value->SetValue(original);
    m_fixed.clear();
    RemoveScratchFolder(m_scratch);
    m_scratch.clear();
    m_fingerprint.clear();
}

bool CProject::Save(std::wstring_view name, std::wstring_view userFolder, Content content,
                    std::wstring *why)
{
    // The project is written new beside the saved one and renamed over it only once it is
    // whole: a crash or a power cut while it is written leaves the last saved project as it was.
    // The work root is pointed at the save's own folder for this package only: it is passed down
    // instead of changing the process-wide work folder that other threads read.
    FixInputs(userFolder);
    const std::wstring folder = ProjectsFolder(userFolder);
    const std::wstring saving = m_scratch;
    const std::wstring cabinet = Format(L"%s.cab", std::wstring(name));
    const std::wstring target = folder + cabinet;
    bool saved = false;
    bool full = false;
    {
        // What goes wrong below is told once, here, in the person's words; the details of each
        // step (scratch paths, the archiver's output) go to the session log.
        ReportsToLogOnly details;
        // What is written into the save's own folder is only packed: the cabinet made of it is
        // flushed, below, before it takes the saved project's name.
        ScratchWrites scratch(saving);
        GatherOptions options;
        options.workRoot = saving + L"\\";
        options.keepRotation = true;
        options.placementsOnly = content == Content::Placements;
        options.leavePackageFolder = true;
        saved = WriteBuildPackage(saving, name, gather::Prepare, options);
        full = !saved && !LastPackageFailure().empty();
        // What the cabinet was made of, and the inputs' second names, are read no more once it
        // is made: they go while this thread waits for the disk to take the cabinet and its
        // name. The photos there are second names of the work folder's files; the save's outcome
        // never depends on any of it, and what is left goes with the save's folder below.
        std::jthread sweep([package = Format(L"%s\\%s", saving, std::wstring(name)),
                            inputs = saving + L"\\Input"] {
            DeleteFolderTree(package);
            DeleteFolderTree(inputs);
        });
        const std::wstring written = Format(L"%s\\%s", saving, cabinet);
        if (saved && !FlushFile(written)) {
            saved = false;
            full = DiskFull(LastErrorCode());
            LogInformation("CProject::Save",
                           Format(L"%s could not be written out: %s", written, LastErrorText()));
        }
        // A project kept at the start is not replaced: it goes to a name of its own first.
        if (saved && !(Saved().SetAside(target) && MoveFile(written, target, true))) {
            saved = false;
            full = DiskFull(LastErrorCode());
            LogInformation("CProject::Save", Format(L"%s could not be renamed to %s: %s", written,
                                                    target, LastErrorText()));
        }
        // The new name lasts too: a power cut after the save was told leaves the project
        // saved. (Failing here loses nothing: either project is whole under the name.)
        if (saved)
            FlushFile(folder);
        if (!saved)
            LogInformation("CProject::Save", Format(L"The project %s was not saved.", target));
        DeleteFile(written);
    }
    const std::wstring fingerprint = m_fingerprint;
    // Nothing of the save stays behind, and the project is as it was before.
    ReleaseInputs();
    if (saved) {
        Saved().Written(target, fingerprint);
        return true;
    }
    const std::wstring text = NotSavedText(full, userFolder);
    if (why)
        *why = text;
    else
        ReportError("CProject::Save", 3, L"%s", text);
    return false;
}

void CProject::SaveInBackground(std::unique_ptr<CProject> project, std::wstring name,
                                std::wstring userFolder, Content content)
{
    if (!project)
        return;
    // Fixed now, on the asking thread: what the window does to the photos from here on is not
    // what this save holds.
    project->FixInputs(userFolder);
    Saves().Start({std::move(project), std::move(name), std::move(userFolder), content});
}

bool CProject::IsSaving()
{
    return Saves().Busy();
}

void CProject::WaitForSaves()
{
    Saves().Wait(BackgroundSaves::WhileWaiting::ServeMessages);
}

bool CProject::IsSavedAs(std::wstring_view name, std::wstring_view userFolder)
{
    WaitForSaves();
    return Saved().Holds(ProjectsFolder(userFolder) + Format(L"%s.cab", std::wstring(name)),
                         Fingerprint());
}

void CProject::Keep(const std::wstring &cabinet)
{
    Saved().Keep(cabinet);
}

bool CProject::Forget(std::wstring_view name, std::wstring_view userFolder)
{
    WaitForSaves();
    const std::wstring cabinet = Format(L"%s%s.cab", ProjectsFolder(userFolder), std::wstring(name));
    // A project kept unanswered is no order's: it stays, under a name of its own.
    if (!Saved().SetAside(cabinet))
        return false;
    const bool gone = !IsFile(cabinet) || DeleteFile(cabinet);
    Saved().Written(cabinet, {});
    return gone;
}

std::unique_ptr<QORBuildRequest> CProject::Load(std::wstring_view cabinet,
                                                std::wstring_view workFolder,
                                                std::wstring *unpackFailure)
{
    if (cabinet.empty() || !IsFile(cabinet))
        return nullptr;
    WaitForSaves();
    const std::wstring work = TrimSeparators(
        ExpandPath(workFolder.empty() ? zenolo::GetWorkFolder() : std::wstring(workFolder)));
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
    if (!QORMediaServer::ExtractCabFile(cab, work, false, nullptr, unpackFailure))
        return nullptr;

    std::wstring folder = Format(L"%s\\%s", work, project);
    if (!IsFile(folder + L"\\BuildRequest.xml")) {
        // A project set aside under another name keeps the name it was packed with: the one
        // folder the cabinet brought.
        std::vector<std::wstring> packed;
        for (const FolderEntry &entry : ListFolder(work))
            if (entry.isFolder && IsFile(Format(L"%s\\%s\\BuildRequest.xml", work, entry.name)))
                packed.push_back(Format(L"%s\\%s", work, entry.name));
        if (packed.size() != 1)
            return nullptr;
        folder = packed.front();
    }
    const std::wstring requestFile = folder + L"\\BuildRequest.xml";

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
    const HRESULT answer = ask(owner, cabinet);
    if (answer == 0)
        return CProject::Load(cabinet);
    // Only the explicit choice to start anew deletes the person's work; the offer closed in any
    // other way keeps it for the next start, safe from this run's saves.
    if (answer == E_FAIL) {
        CProject::WaitForSaves();
        DeleteFile(cabinet);
    } else {
        CProject::Keep(cabinet);
    }
    return nullptr;
}

} // namespace zenolo
