// Style installation: a downloaded style cabinet unpacked into the server folders, and the test
// that tells a whole style folder from one an interrupted unpacking left behind.
//
// A cabinet is unpacked into a folder of its own inside the server root (".unpacking-…", on the
// same file system as the styles), checked there, and only then each of its folders is renamed
// into place, the style's own folder last. A kill or a full disk while the archiver writes
// leaves the installed styles as they were; the folder of such a run is removed by the next
// installation. Each folder renamed into place carries ".installed": the list of its files with
// their sizes, which is what "whole" means for it afterwards. Hidden names: the catalogue
// builder passes over both.

#include "model/QORDatabase.h"

#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "model/QORData.h"
#include "model/StyleInstallHook.h"
#include "model/StylePackage.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/LockFile.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/xml/XmlParser.h"

#include <algorithm>
#include <mutex>
#include <sstream>
#include <vector>

namespace zenolo {

namespace {

std::mutex g_hookLock;
std::function<void()> g_unpackedHook;

void TellUnpacked()
{
    std::function<void()> hook;
    {
        std::scoped_lock lock(g_hookLock);
        hook = g_unpackedHook;
    }
    if (hook)
        hook();
}

constexpr char kSource[] = "QORDatabase::InstallStyle";
constexpr char kStagingPrefix[] = ".unpacking-";
constexpr wchar_t kStagingPattern[] = L".unpacking-*";
// Held while a run uses its folder: a folder whose lock can be taken is a dead run's.
constexpr wchar_t kStagingLock[] = L".lock";
// What the cabinet unpacks into, inside the run's folder.
constexpr wchar_t kUnpackedFolder[] = L"unpacked";
constexpr wchar_t kAssemblyFile[] = L"BuildAssembly.xml";

// The run's own folder inside the server root, locked while it lives and removed with
// everything in it at its end.
class StagingFolder
{
public:
    explicit StagingFolder(const std::wstring &root)
    {
        m_path = CreateTemporaryFolderIn(root, kStagingPrefix);
        if (m_path.empty())
            return;
        if (!m_lock.TryLock(CombinePath(m_path, kStagingLock))) {
            DeleteFolderTree(m_path);
            m_path.clear();
        }
    }
    ~StagingFolder()
    {
        if (m_path.empty())
            return;
        m_lock.Unlock();
        DeleteFolderTree(m_path);
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    const std::wstring &path() const { return m_path; }

    // A fresh name inside the folder for something set aside.
    std::wstring AsideName()
    {
        return CombinePath(m_path, L"replaced-" + std::to_wstring(++m_aside));
    }

    // The folders runs that ended without cleaning up (a kill) left in root.
    static void RemoveAbandoned(const std::wstring &root)
    {
        for (const FolderEntry &entry : ListFolder(root, kStagingPattern)) {
            if (!entry.isFolder || entry.isSymlink)
                continue;
            const std::wstring folder = CombinePath(root, entry.name);
            LockFile probe;
            if (!probe.TryLock(CombinePath(folder, kStagingLock)))
                continue; // a run of another program is using it
            probe.Unlock();
            DeleteFolderTree(folder);
        }
    }

private:
    std::wstring m_path;
    LockFile m_lock;
    int m_aside = 0;
};

// Puts the folder that lies at staged where target is: it replaces the whole folder there (the old
// one is set aside first and goes with the run's folder). Empty, or the cause of the failure.
std::wstring PlaceUnit(StagingFolder &staging, const std::wstring &staged,
                       const std::wstring &target)
{
    CreateFolders(GetParentFolder(target));
    std::wstring aside;
    if (FileExists(target)) {
        aside = staging.AsideName();
        if (!MoveFile(target, aside))
            return LastErrorText();
    }
    if (MoveFile(staged, target))
        return {};
    const std::wstring cause = LastErrorText();
    if (!aside.empty())
        MoveFile(aside, target);
    return cause;
}

// Unpacks the cabinet of sku beside the installed styles and renames its folders into place.
bool UnpackStyle(std::wstring_view cabinet, const std::wstring &sku, const std::wstring &name,
                 const std::wstring &root, bool deleteCabinet, const std::atomic<bool> *cancel)
{
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    StagingFolder::RemoveAbandoned(root);
    StagingFolder staging(root);
    if (staging.path().empty()) {
        ReportError(kSource, 3, L"There is no room to unpack the style %s in %s.\r\n%s", sku, root,
                    LastErrorText());
        return false;
    }
    const std::wstring unpacked = CombinePath(staging.path(), kUnpackedFolder);
    // Bounded by what the cabinet may unpack to and by the disk's room (a cabinet that would
    // pass either is refused before its first byte), and ended by a cancel.
    if (!QORMediaServer::ExtractCabFile(cabinet, unpacked, false, cancel) || cancelled())
        return false;
    TellUnpacked();

    // Only what a style may hold, whole, or nothing of the cabinet is installed.
    StylePackage package(unpacked, sku, root);
    if (!package.Examine()) {
        ReportError(kSource, 3, L"The style %s could not be installed: %s.", name,
                    package.Refusal());
        return false;
    }
    // A folder gets its mark before it moves, so it is marked from the moment it is there.
    for (const StylePackage::Unit &unit : package.Units()) {
        const std::wstring folder = CombinePath(unpacked, unit.relative);
        if (!WriteFileBytes(CombinePath(folder, StylePackage::kInstalledMark),
                            StylePackage::MarkText(folder))) {
            ReportError(kSource, 3, L"The style %s could not be installed in %s.\r\n%s", sku, root,
                        LastErrorText());
            return false;
        }
    }
    // The last moment a cancel is heard: from here the folders are put in place at once.
    if (cancelled())
        return false;
    for (const StylePackage::Unit &unit : package.Units()) {
        const std::wstring staged = CombinePath(unpacked, unit.relative);
        const std::wstring target = CombinePath(root, unit.relative);
        const std::wstring failure = PlaceUnit(staging, staged, target);
        if (!failure.empty()) {
            // The folder that was there is back in place (PlaceUnit): the person learns which
            // style is missing, and where and why the move failed.
            ReportError(kSource, 3,
                        L"The style %s could not be installed: %s could not be put in place.\r\n%s",
                        name, target, failure);
            return false;
        }
    }
    if (deleteCabinet)
        DeleteFile(ExpandPath(cabinet));
    return true;
}

} // namespace

void SetStyleUnpackedHook(std::function<void()> hook)
{
    std::scoped_lock lock(g_hookLock);
    g_unpackedHook = std::move(hook);
}

bool QORDatabase::IsStyleWhole(std::wstring_view styleFolder)
{
    const std::wstring folder = WithoutTrailingSeparator(ExpandPath(styleFolder));
    if (folder.empty() || !StylePackage::IsFolderWhole(folder))
        return false;
    // The products the style assembles lie beside it; one there must be whole too (a style
    // unpacked by an older program may have been cut short in one of them).
    const std::wstring assembly = CombinePath(folder, kAssemblyFile);
    if (!IsFile(assembly))
        return true;
    std::unique_ptr<xml::XmlNode> root = StylePackage::ReadDocument(assembly);
    if (!root)
        return false;
    const std::wstring parent = GetParentFolder(folder);
    for (const std::wstring &sku : StylePackage::AssembledProducts(*root, GetFileName(folder))) {
        const std::wstring product = CombinePath(parent, sku);
        if (FileExists(product) && !StylePackage::IsFolderWhole(product))
            return false;
    }
    return true;
}

bool QORDatabase::InstallStyle(std::wstring_view cabinet, std::wstring &sku, bool deleteCabinet,
                               const std::atomic<bool> *cancel)
{
    size_t slash = cabinet.find_last_of(L"\\/");
    std::wstring_view name = slash == std::wstring_view::npos ? cabinet : cabinet.substr(slash + 1);
    size_t dot = name.rfind(L'.');
    if (dot != std::wstring_view::npos)
        name = name.substr(0, dot);
    sku = std::wstring(name);
    if (!IsSafeSku(sku)) {
        ReportError(kSource, 3, L"%s is not the name of a style.", sku);
        return false;
    }
    const std::wstring folder = StyleFolder(sku);
    if (IsStyleWhole(folder))
        return true;
    // A style the catalogues know whose folder is not here at all (it is served from elsewhere).
    // A folder that is here but not whole is installed again.
    if (!FileExists(folder)) {
        std::scoped_lock lock(Mutex());
        QORDatabase *db = Instance();
        if (db && FindByKey(db->BuildRequirementsList.get(), tok::sku, sku))
            return true;
    }
    // The person knows a style by its option's name: told with it when the matrix offers it.
    std::wstring told = sku;
    {
        std::scoped_lock lock(Mutex());
        QORDatabase *db = Instance();
        XmlElement *option =
            db && db->ProductMatrix ? db->ProductMatrix->Find(sku, int(tok::refSku)) : nullptr;
        const XmlAttribute *label = option ? option->GetAttribute(int(tok::label)) : nullptr;
        if (label && !label->GetValue().empty())
            told = Format(L"%s (\"%s\")", sku, label->GetValue());
    }
    return UnpackStyle(cabinet, sku, told, WithoutTrailingSeparator(ExpandPath(GetServerRoot())),
                       deleteCabinet, cancel);
}

} // namespace zenolo
