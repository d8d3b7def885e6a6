#pragma once
// The order being made: the product options the user can choose from, the chosen style, the
// build requirements of each product of the order (the movie, the photobook, the poster), the
// style's build assembly, and the order's contact, shipping and sales information.
//
// The main frame creates one session when it starts and keeps it until the program ends; every
// page reads and fills it. Choosing a product option makes its style current: the style is
// downloaded when it is not installed, its requirements and assembly are read, the products it
// assembles are loaded and the photo drop zones laid out. At exit the session saves the user's
// work as a project; at the next start it offers to restore it.
//
// Files (below the server root): "<prefix>MediaServer\\<sku>\\BuildRequirements.xml" of the
// style and of each product, "<prefix>MediaServer\\<style sku>\\BuildAssembly.xml"; the photo
// layout "Resource.<branding>_en_US\\BuildRequirements.xml" (or "BuildRequirements26.xml" for a
// product of 26 photos) in the installation folder.
//
// Attributes read: ProductOption `refSku`, `label`, `use`; the assembly's children `sku`;
// requirement `id` ("PRODUCTION_PHOTOS", "PRODUCTION_MUSIC", "PRODUCTION_COLLATERAL"),
// `outputRefId` ("DVD_USER_PHOTO1", "DVD_USER_AUDIO1"), `maxOccurs`, `value`, `defaultValue`,
// `refId`; the photo layout's `thumbnail` and "DropZone" children.
//
// Threads: used on the UI thread. The photo preparation thread and the preview loader read the
// products; the pages wait for them (QORAppControl::WaitAllPagesIdle) before a product change.

#include "model/CProject.h"
#include "platform/ui/Message.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zenolo {

class XmlElement;
class QORBuildRequirements;
class QORBuildRequest;
class QORMediaServer;

class CProductionSession
{
public:
    // How a style download ended.
    // TooSlow: the download service was reached and answered too slowly (no lost connection).
    enum class DownloadResult { Installed, Failed, Cancelled, TooSlow };

    // Runs the style download popup over owner for one style (the ordering services' download
    // popup, laid out as "DLG_DOWNLOAD_STYLE" with the label as its text and the sku as its
    // style). The program registers it at start-up (SetStyleDownloader); the session library
    // sits below the services and cannot call the popup itself.
    using StyleDownloader = std::function<DownloadResult(
        WindowHandle owner, const std::wstring &sku, const std::wstring &label)>;
    // Asks whether a failed download is tried again ("MSG_STORYBOARD_CAB_FAILURE"); true for
    // Retry. Default: the no-connection popup over owner.
    using RetryQuestion = std::function<bool(WindowHandle owner, std::wstring_view messageId)>;
    // Offers the saved project; the loaded request or null. Default: the saved-project popup.
    using ProjectOffer = std::function<std::unique_ptr<QORBuildRequest>(WindowHandle owner)>;

    // Clears every field, sets the photo limit to 40 and loads the product options.
    CProductionSession();
    ~CProductionSession();
    CProductionSession(const CProductionSession &) = delete;
    CProductionSession &operator=(const CProductionSession &) = delete;

    // Process-wide: the download popup of the program (null: styles that are not installed
    // cannot be fetched, and selecting them fails on the missing files).
    static void SetStyleDownloader(StyleDownloader downloader);
    static StyleDownloader GetStyleDownloader();

    // The option list: a copy of the database's product matrix keeping the options without
    // `refSku` or whose `refSku` contains "-50-"; the last `use` "default" option (else the
    // first kept one) is selected.
    void LoadProductOptions();
    // Selects the style of the first "ProductOption" whose `label` equals label (without regard
    // to case) and makes sure the order elements exist. False when no option matches or the
    // style could not be made current. The selected-option field is left alone.
    bool SelectProductOption(std::wstring_view label);
    // Makes the style current: download, style requirements, assembly, products, photo layout.
    // True when every step succeeded (or the style already is current).
    bool SelectStyle(std::wstring_view refSku);
    // False only when the user cancelled the download.
    bool DownloadStyle(std::wstring_view sku, std::wstring_view label);
    bool LoadStyleRequirements(std::wstring_view sku);
    bool LoadBuildAssembly(std::wstring_view sku);
    // Loads the products of the assembly; true when a main product ("-10-") was loaded.
    bool LoadProducts();
    // Lays the drop zones of the photo layout into the main product's photo requirements.
    bool LoadPhotoRequirements();
    // Carries the user's photos and collateral texts of previous over to the main product.
    void CopyAssignments(QORBuildRequirements *previous);

    // Find (a child by name of the main product) or create with the defaults, and store.
    // Without a main product they do nothing and the fields stay null.
    void EnsureOrderAttributes();
    void EnsureContactInfo();
    void EnsureSalesInfo();
    void EnsureShippingInfo();

    // "<server root>\\<prefix>MediaServer\\<sku>\\<file>"; empty when sku cannot name a folder.
    static std::wstring GetMediaServerPath(std::wstring_view sku, std::wstring_view file);
    // The media prefix: the branding of the "_media" file server, else the application's.
    static std::wstring GetMediaPrefix();

    // Saves the main product as the project "Project.pname" in the client root when at least
    // one photo requirement names a file that exists. True when a project was written.
    // Placements: the quick save made as photos are placed (CProject::Content). A background
    // save still being written ends first.
    bool SaveProject(CProject::Content content = CProject::Content::Whole);
    // The same save as a background save (CProject::SaveInBackground): the product is
    // copied now, as it stands. True when a save was started.
    bool SaveProjectInBackground(CProject::Content content = CProject::Content::Whole);
    // Makes sure the saved project is the main product as it stands now, before it is paid
    // for: a save being written ends first, and unless the project this program saved last
    // holds exactly the product as it is (its copies, texts, photos, addresses), it is written
    // now. False when it could not be written, with why in the person's words (nothing is told
    // to the person here). True when there is nothing to save (no photo file).
    bool SaveProjectAsItStands(std::wstring *why);
    // Deletes the saved project: its order was sent. True when none is left.
    static bool ForgetSavedProject();
    // The saved project's cabinet (whether or not there is one).
    static std::wstring SavedProjectFile();
    // Reads the saved project without offering it (a paid order that was never packed is made
    // from it at start); null when there is none or it cannot be read.
    static std::unique_ptr<QORBuildRequest> LoadSavedProject();
    // Offers the saved project and, when the user reloads it, makes its style current and puts
    // its photos, song, texts and order data back. Returns true.
    bool RestoreProject();
    // The same with a request already loaded (the caller's cabinet is consumed); true when the
    // request was applied. Its photos are looked for below workFolder when given (the folder
    // CProject::Load unpacked it into), else below the work folder.
    bool RestoreProject(std::unique_ptr<QORBuildRequest> request,
                        std::wstring_view workFolder = {});

    // Told around every replacement of the main product (a style change, a restored project):
    // releasing before anything of the old product is read or moved, replaced once the new one
    // is laid out (or its making failed). The old product is destroyed only after replaced, so
    // whatever pointed into it (a thread, the drop zones) can let go of it first.
    struct ProductWatch
    {
        std::function<void()> releasing;
        std::function<void()> replaced;
    };
    void SetProductWatch(ProductWatch watch) { m_productWatch = std::move(watch); }

    // The owner of the popups the session shows (the main window); 0: none.
    void SetOwnerWindow(WindowHandle owner) { m_owner = owner; }
    WindowHandle GetOwnerWindow() const { return m_owner; }
    // Replace the questions (tests, or a caller with its own popups).
    void SetRetryQuestion(RetryQuestion question) { m_askRetry = std::move(question); }
    void SetProjectOffer(ProjectOffer offer) { m_offerProject = std::move(offer); }

    // ---- the session's fields, read directly by the pages
    // The movie ("-10-"): parent of the "ContactInfo", "SalesInfo" and "ShippingInfo" elements.
    std::unique_ptr<QORBuildRequirements> mainProduct;
    std::unique_ptr<QORBuildRequirements> secondProduct; // the photobook ("-11-")
    std::unique_ptr<QORBuildRequirements> thirdProduct;  // the poster ("-13-")
    // The chosen style's own "BuildRequirements.xml".
    std::unique_ptr<QORBuildRequirements> styleRequirements;
    // The chosen "ProductOption" inside the option list (borrowed).
    XmlElement *selectedOption = nullptr;
    // The chosen style's "BuildAssembly.xml" (children with the `sku` of each product).
    std::unique_ptr<XmlElement> buildAssembly;
    // The filtered copy of the product matrix.
    std::unique_ptr<XmlElement> optionList;
    // Children of the main product (borrowed).
    XmlElement *contactInfo = nullptr;
    XmlElement *salesInfo = nullptr;
    XmlElement *shippingInfo = nullptr;
    // Set while a style is being downloaded: the main window refuses to close meanwhile.
    std::atomic<std::uint8_t> busy{0};
    // Most photos the main product takes; 40 until a product is loaded.
    int photoLimit = 40;

private:
    // A copy of the main product to save (taken under its tree lock), or null when no photo
    // requirement names a file that exists.
    std::unique_ptr<CProject> ProjectToSave() const;
    // Gives the book and the poster the copies a saved project's sales information lists, and
    // takes the list out of it.
    void RestoreCopies(XmlElement &sales);

    using AttributeDefault = std::pair<unsigned, const wchar_t *>;
    // The main product's child of that name; a new one with the defaults, then the more, when
    // there is none.
    XmlElement *EnsureOrderElement(const wchar_t *name, std::span<const AttributeDefault> defaults,
                                   std::span<const AttributeDefault> more = {});

    // Ends a replacement of the main product: the watch is told, then the old product goes.
    void FinishReplacement();

    WindowHandle m_owner = 0;
    RetryQuestion m_askRetry;
    ProductWatch m_productWatch;
    // The main product a replacement took out, kept until the watch has let go of it.
    std::unique_ptr<QORBuildRequirements> m_replacedProduct;
    ProjectOffer m_offerProject;
};

// The first file-server record whose `xmlToken` contains text (without regard to case) and whose
// `branding` is not "BASE"; null when none. The main frame's FindFileServerResource.
QORMediaServer *FindFileServerRecord(std::wstring_view text);

} // namespace zenolo
