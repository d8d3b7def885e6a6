#pragma once
// The add-photos page (page 0x2200, "DLG_ADD_PHOTOS"): the picture-source tree on the left, the
// photos of the selected folder in the media list, the style's drop zones below. The page also
// checks the machine, starts the render classes, prepares the movie preview player in the
// background and opens it from its preview button. It follows folders, photos and drives that
// come and go (WM_SHELL_CHANGE_NOTIFY from the drive watcher and the tree's folder watcher).
//
// Timers: 1 (500 ms after creation or a product change) checks the machine and prepares the
// movie player; 2 (300 ms after creation) fills the tree.

#include "toolkit/CImageCtrl.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/DlgMessage.h"
#include "toolkit/QORDialogWnd.h"
#include "toolkit/ZNXMediaList.h"
#include "wizard/CDeviceTree.h"
#include "wizard/CRequirementsWnd.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

class CDocumentViewer;
class CHardwareCap;
class DlgDvdPlayer;
class QORBuildRequest;
class QORBuildRequirements;

// The warning that explains missing system requirements, with a learn-more button that opens
// the system-requirements document.
class DlgHardwareRequirementsWarning : public DlgMessage
{
public:
    static constexpr int kLearnMoreId = 8278;
    ~DlgHardwareRequirementsWarning() override;
    bool Create(WindowHandle mainWindow, WindowHandle windowToHide, std::wstring_view title,
                const std::wstring *text, const std::wstring *subtext);
    CPushButtonCtrl &learnMoreButton() { return m_learnMore; }
    CDocumentViewer *documentViewer() const { return m_viewer.get(); }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void OnLearnMore();
    CPushButtonCtrl m_learnMore;
    std::unique_ptr<CDocumentViewer> m_viewer;
};

// What the page needs of the wizard beyond the page host: the shared Next and Back, the other
// pages, the production session's main product and the current product's work folder. The
// wizard's main window sets it when it registers the pages; unset parts do nothing (or, for the
// work folder, give the main product's sku).
struct AddPhotosWizard
{
    std::function<void()> next;
    std::function<void()> back;
    std::function<QORDialogWnd *(int pageId)> findPage;
    std::function<QORBuildRequirements *()> mainProduct;
    std::function<std::wstring()> productFolder;
};

class DlgAddPhotos : public QORDialogWnd
{
public:
    static void SetWizard(AddPhotosWizard wizard);
    static const AddPhotosWizard &Wizard();

    static constexpr int kTreeId = 5201;
    static constexpr int kBackId = 8272;
    static constexpr int kNextId = 8273;
    static constexpr int kAddAllId = 8786;
    static constexpr int kRemoveAllId = 8787;
    static constexpr int kPreviewId = 8789;
    static constexpr UINT_PTR kCheckTimer = 1;
    static constexpr UINT_PTR kTreeTimer = 2;
    // The quick save of the placements: once, this long after the first change of a burst, so a
    // crash soon after photos were placed keeps them, without a save for every single change.
    static constexpr UINT_PTR kSaveTimer = 3;
    static constexpr UINT kSaveDelayMs = 400;

    DlgAddPhotos();
    ~DlgAddPhotos() override;

    // The factory of the page table.
    static std::unique_ptr<QORDialogWnd> NewPage();

    bool Create(QORPageHost *mainWindow, int left, int top, int right, int bottom) override;
    int GetId() const override { return kPageAddPhotos; }
    std::wstring GetName() const override { return L"DLG_ADD_PHOTOS"; }
    bool CanClose() override;
    void Activate() override;
    bool Show(int showCommand) override;
    void Leave() override;
    void WaitIdle() override;
    // Around a change of the main product: the preparation of the photos ends, then the zones
    // are made again from the new product (ResetPhotos).
    void ReleaseProduct() override;
    void TakeUpProduct() override;
    int Validate() override;
    // How many of a product's photo zones must hold a photo before it can be ordered.
    static int RequiredPhotos(int zones);
    int Draw(DeviceContext &dc) override;

    void ResetPhotos();
    int CheckDownloadedPhotos();

    // Where the page finds the main product's requirements and the product's sku (the wizard's
    // main product by default; tests give their own).
    void SetRequirementsSource(std::function<QORBuildRequirements *()> source)
    {
        m_requirementsSource = std::move(source);
    }
    QORBuildRequirements *MainRequirements() const;
    std::wstring MainSku() const;

    // ---- parts
    CDeviceTree &tree() { return m_tree; }
    ZNXMediaList &mediaList() { return m_mediaList; }
    CRequirementsWnd &requirementsWnd() { return m_requirements; }
    CPushButtonCtrl &addAllButton() { return m_addAll; }
    CPushButtonCtrl &backButton() { return m_back; }
    CPushButtonCtrl &removeAllButton() { return m_removeAll; }
    CPushButtonCtrl &previewButton() { return m_preview; }
    CTitleCtrl &directoryTitle() { return m_directory; }
    DlgDvdPlayer *moviePlayer() const { return m_player.get(); }
    bool playerPending() const { return m_playerPending; }
    CHardwareCap *capabilityCheck() const { return m_check.get(); }
    int treeBusy() const { return m_treeBusy; }

    // ---- handlers (the message map; public for the tests)
    void OnCheckTimer();
    void OnTreeTimer();
    void OnSaveTimer();
    bool savePending() const { return m_savePending; }
    // What saves the placements when the zones have changed (the main window's quick save when
    // none is set).
    void SetPlacementsSaver(std::function<void()> save) { m_placementsSaver = std::move(save); }
    void OnAddAll();
    void OnRemoveAll();
    void OnPreview();
    void OnDirectXDownloaded();
    void OnTreeExpanded(HTREEITEM item);
    void OnTreeSelChanged(HTREEITEM item);
    void OnShellChangeNotify(WPARAM ticket, LPARAM event);
    void RefreshFolder(HTREEITEM item, XmlElement *folder, bool forced);
    void UpdateRemoveAll();
    // The request the movie preview plays: the main product's, with the placeholder photo
    // where a zone is empty.
    std::unique_ptr<QORBuildRequest> MakePreviewRequest() const;
    // Replaces the capability check and runs it (tests replace how it is made).
    void SetCapabilityCheckFactory(std::function<std::unique_ptr<CHardwareCap>()> factory)
    {
        m_checkFactory = std::move(factory);
    }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void RunCapabilityCheck();
    void OpenMoviePlayer(bool disabledPanel);
    void AddFolderItem(const std::wstring &path);
    bool FolderChanged(const std::wstring &path);

    CDeviceTree m_tree;
    ZNXMediaList m_mediaList;
    CRequirementsWnd m_requirements;
    std::vector<std::unique_ptr<Window>> m_owned;
    CPushButtonCtrl m_back;
    CPushButtonCtrl m_next;
    CPushButtonCtrl m_addAll;
    CPushButtonCtrl m_removeAll;
    CPushButtonCtrl m_preview;
    CImageCtrl m_folderImage;
    CTitleCtrl m_directory;
    int m_treeBusy = 0;
    bool m_playerPending = false;
    std::unique_ptr<DlgDvdPlayer> m_player;
    std::unique_ptr<CHardwareCap> m_check;
    std::function<std::unique_ptr<CHardwareCap>()> m_checkFactory;
    std::function<QORBuildRequirements *()> m_requirementsSource;
    std::function<void()> m_placementsSaver;
    bool m_titleFlag = false;
    bool m_savePending = false;
    std::shared_ptr<bool> m_alive;
};

// Shows the system-requirements warning: the string resource's label as title, its summary
// filled with the values (at most 2048 characters) as text, its description as subtext.
void ShowHardwareWarning(std::wstring_view id, std::initializer_list<std::wstring_view> values = {});

} // namespace zenolo
