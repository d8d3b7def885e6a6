#pragma once
// What the user has to supply for one product (a style's "BuildRequirements.xml"): photos,
// songs, texts and clips, grouped into scenes, with how many of each. Counted requirements are
// expanded into numbered slots and grouped into the wizard's steps; the user's media are
// gathered into the work folder; build requests and packages are made from it.
//
// Requirement elements (plain XmlElements typed by name): "AudioRequirements",
// "ImageRequirements", "TextRequirements", "VideoRequirements", "SceneRequirements"; order data
// "ContactInfo", "ShippingInfo", "SalesInfo". Attributes read:
//   id            sort key inside a group
//   label         text shown; numbered copies get "%s %d"
//   use           "optional" for a slot the user may leave empty
//   minOccurs, maxOccurs, startIndex   how many slots (expansion removes the first two)
//   value, defaultValue, refValue      the user's media, the style's default, another slot's
//   outputRefId   the name under which the media reach the build request
//   refId         the slot number a prepared photo is named after ("%03d.jpg"; "%03d.png" for a
//                 photo with transparency, which keeps it)
//   startX        rotation carried into the request as a "RotateEffect"
//   sku, copies, jobNumber, burnFormat (root)   order attributes copied into the request
// Element flags: 0x1000 gathering failed, 0x2000 photo below the minimum resolution, 0x4000 low
// resolution acknowledged (suppresses 0x2000).
//
// Threads: the photo preparation thread gathers while the UI thread reads the tree. Both take
// TreeMutex() around their reads and changes; the lock is never held while a listener window is
// sent WM_MEDIA_GATHERED (the listener runs on the UI thread and may read the tree), nor while a
// photo is imported or a song copied: the gathering plans under the lock, works on copies
// without it and writes the outcome back under it. Call the gathering without holding the lock,
// or the import runs under it.

#include "framework/net/QORMediaServer.h"
#include "model/QORSceneData.h"
#include "platform/ui/Message.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace zenolo {

class QORBuildRequest;
class QORBuildManifest;

namespace reqflag {
constexpr std::uint32_t GatherFailed = 0x1000;
constexpr std::uint32_t LowResolution = 0x2000;
constexpr std::uint32_t LowResolutionAcknowledged = 0x4000;
} // namespace reqflag

// GatherImage's and GatherAudio's answer when the requirement was emptied or given other media
// while its file was imported or copied: the outcome is dropped and the requirement left alone.
constexpr HRESULT kGatherOutdated = HRESULT(0x80004004u);

// Gathering flags.
namespace gather {
constexpr std::uint32_t Skip = 0x1;
constexpr std::uint32_t InputImages = 0x2;
constexpr std::uint32_t PhotoArchive = 0x4;
constexpr std::uint32_t Prepare = 0x8;
constexpr std::uint32_t RemoteName = 0x10;
constexpr std::uint32_t UsePrepared = 0x20;
} // namespace gather

// How photos are prepared. Passed down each call, so a cover drop's larger limit never leaks into
// a preparation running on another thread.
struct GatherOptions
{
    int maxWidth = 1024;
    int maxHeight = 1024;
    // JPEG quality of prepared photos for this call only (-1: the encoder's default).
    int jpegQuality = 85;
    // The work root the product folders lie under; empty: the work folder setting
    // ("//qor_localclient/Temp").
    std::wstring workRoot;
    // A saved project keeps the turn of each photo (its "RotateEffect" child) beside the photo,
    // so a reload shows the zone as it was. An order never carries it: its prepared copy is
    // turned already.
    bool keepRotation = false;
    // A quick save of where the photos are, written as the person places them: a photo already
    // prepared is copied as it is, and one not yet prepared is not imported (that may take
    // minutes for many large photos): its item names the copy it will have and keeps its own
    // file as "highRes", from which a reload takes it and prepares it again.
    bool placementsOnly = false;
    // The folder a build package is made in ("<name>" below the work root) is left to the
    // caller, which removes it with the rest of a work root of its own (a save's scratch folder).
    bool leavePackageFolder = false;
};

class QORBuildRequirements : public QORSceneData
{
public:
    // Running numbers of one request fill.
    struct RunState
    {
        int imageNumber = 0;
        GatherOptions options;
    };

    QORBuildRequirements();
    explicit QORBuildRequirements(const XmlElement &element);
    QORBuildRequirements(const QORBuildRequirements &source, bool deep);
    ~QORBuildRequirements() override;

    std::unique_ptr<XmlElement> Clone(bool deep) const override;
    std::uint32_t GetTypeCode() const override { return dcode::BuildRequirements; }
    const wchar_t *GetElementName() const override { return L"BuildRequirements"; }
    bool IsElementName(std::wstring_view name, bool acceptBases) const override
    {
        return IsSceneFamilyName(name, L"BuildRequirements", acceptBases);
    }
    bool IsType(std::uint32_t code, bool acceptBases) const override
    {
        return IsSceneFamilyType(code, dcode::BuildRequirements, acceptBases);
    }

    // ---- requirements
    std::recursive_mutex &TreeMutex() const { return m_treeMutex; }
    // Set by the requirements window to stop a running preparation between requirements.
    void SetStop(bool stop) { m_stop.store(stop); }
    bool IsStopped() const { return m_stop.load(); }
    void AddListener(WindowHandle window);
    // WM_MEDIA_GATHERED (wParam 0, lParam the requirement) to every listener, in order; a
    // destroyed window is skipped by the message layer.
    void NotifyListeners(XmlElement *requirement) const;
    // Expands the counted requirements among element's direct children (null: this object's).
    XmlElement *ExpandRequirements(XmlElement *element = nullptr);
    // Expands, then groups into the text, audio, image (and video) steps; returns this object.
    QORBuildRequirements *GroupRequirements();
    // More slots than this from one requirement are cut, with a warning.
    static constexpr int kMaxOccursLimit = 1000;

    // ---- gathering
    // The media of a requirement: its `value`, else through `refValue` another element's `value`
    // or `defaultValue`, else its own `defaultValue`. Null when none.
    static XmlAttribute *FindMedia(XmlElement *requirement);
    XmlAttribute *GatherRequirementMedia(XmlElement *requirement, std::wstring_view name,
                                         std::uint32_t flags, const GatherOptions &options = {});
    HRESULT GatherImage(XmlElement *requirement, XmlAttribute *media, std::wstring_view name,
                        int &runningNumber, std::uint32_t flags,
                        const GatherOptions &options = {});
    // 0, or E_FAIL when the song could not be copied (the value then stays and 0x1000 is set).
    HRESULT GatherAudio(XmlElement *requirement, XmlAttribute *media, std::uint32_t flags,
                        const GatherOptions &options = {});
    bool PrepareWorkFolder(std::wstring_view name, std::uint32_t flags,
                           const GatherOptions &options = {});

    // The product work folder "%s\\%s\\" while a preparation or package runs; else empty.
    std::wstring GetWorkFolder() const;
    // The expanded work root of options (the setting when options name none).
    static std::wstring WorkRoot(const GatherOptions &options);

    // ---- requests and packages
    std::unique_ptr<QORBuildRequest> CreateBuildRequest(std::uint32_t flags,
                                                        const GatherOptions &options = {});
    QORBuildRequest *FillBuildRequest(QORBuildRequest *request, std::wstring_view name,
                                      std::uint32_t flags, const GatherOptions &options = {});
    XmlElement *MakeRequestItem(XmlElement *parent, XmlElement *requirement,
                                std::wstring_view name, std::uint32_t flags, RunState &state);
    // Writes "BuildRequest.xml" with the prepared photos and packs "<name>.cab" into
    // destination. False when no cabinet was made.
    bool WriteBuildPackage(std::wstring_view destination, std::wstring_view name,
                           std::uint32_t flags, const GatherOptions &options = {});

private:
    void SetWorkFolder(std::wstring folder);

    std::atomic<bool> m_stop{false};
    std::vector<WindowHandle> m_listeners;
    mutable std::mutex m_stateMutex;
    std::wstring m_workFolder;
    mutable std::recursive_mutex m_treeMutex;
};

// Writes "BuildManifest.xml" (the manifest's build requests and attributes) into the product
// work folder and packs it with the prepared media into "<name>.cab" in destination. The work
// folder is removed only once a non-empty cabinet exists; false otherwise.
bool WriteOrderPackage(const QORBuildManifest *manifest, std::wstring_view destination,
                       std::wstring_view name, const GatherOptions &options = {});
// Why the calling thread's last WriteOrderPackage or WriteBuildPackage failed, when the person can
// act on it (a full disk, and the folder that needs room); empty otherwise (then it was reported
// itself).
std::wstring LastPackageFailure();

// The number a `refId` names ("007" -> 7); 0 when it does not begin with digits.
int RefIdNumber(std::wstring_view refId);

} // namespace zenolo
