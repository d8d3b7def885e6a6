#include "wizard/session/CProductionSession.h"

#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "model/CProject.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "model/QORData.h"
#include "model/QORDatabase.h"
#include "model/popup/DlgOpenProject.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "toolkit/DlgNoInternet.h"
#include "wizard/session/OfferedChoices.h"

#include <mutex>
#include <vector>

namespace zenolo {

namespace {

constexpr wchar_t kPhotosId[] = L"PRODUCTION_PHOTOS";
constexpr wchar_t kMusicId[] = L"PRODUCTION_MUSIC";
constexpr wchar_t kCollateralId[] = L"PRODUCTION_COLLATERAL";
constexpr wchar_t kCoverPhoto[] = L"DVD_USER_PHOTO1";
// The copies of the order's products in a saved project's sales information.
constexpr wchar_t kSalesItems[] = L"SalesItems";
constexpr wchar_t kSalesItem[] = L"SalesItem";
constexpr wchar_t kSong[] = L"DVD_USER_AUDIO1";
// One saved project per user ("Project." and the fixed name "pname").
constexpr wchar_t kProjectName[] = L"Project.pname";
constexpr wchar_t kRequirementsFile[] = L"BuildRequirements.xml";
constexpr wchar_t kAssemblyFile[] = L"BuildAssembly.xml";
// The photo layouts are only drawn for English; other locales share it.
constexpr wchar_t kLayoutLocale[] = L"en_US";

// The fields of an address with their first values, as the contact and the shipping info carry
// them.
constexpr std::pair<unsigned, const wchar_t *> kAddressDefaults[] = {
    {tok::firstName, L""},     {tok::lastName, L""},  {tok::address1, L""},
    {tok::address2, L""},      {tok::city, L""},      {tok::stateOrProvinceCode, L""},
    {tok::countryCode, L"US"}, {tok::postalCode, L""}};

std::wstring TrimSeparators(std::wstring path)
{
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

std::mutex downloaderMutex;
CProductionSession::StyleDownloader &Downloader()
{
    static CProductionSession::StyleDownloader downloader;
    return downloader;
}

// Style and product files may have been downloaded: a broken one fails alone.
std::unique_ptr<XmlElement> ReadDocumentRoot(const std::wstring &path)
{
    if (path.empty() || !IsFile(path))
        return nullptr;
    XmlDocument document;
    std::unique_ptr<XmlElement> root;
    if (document.Open(path, XmlReadOptions::Outside()) && document.Read())
        root = document.DetachRoot();
    document.ReleaseParser();
    return root;
}

const std::wstring *AttributeValue(const XmlElement *element, unsigned id)
{
    const XmlAttribute *attribute = element ? element->GetAttribute(int(id)) : nullptr;
    return attribute ? &attribute->GetValue() : nullptr;
}

// Sets an attribute, replacing the value of one that is there: an element never carries the same
// attribute twice (the XML written from it would not be well-formed).
void SetAttribute(XmlElement *element, unsigned id, std::wstring_view value)
{
    element->GetAttribute(int(id), true)->SetValue(value);
}

void CopyAttributeWhenPresent(const XmlElement *from, XmlElement *to, unsigned id)
{
    if (const std::wstring *value = AttributeValue(from, id))
        SetAttribute(to, id, *value);
}

bool ContainsNoCase(std::wstring_view text, std::wstring_view part)
{
    return FindNoCase(text, part) != std::wstring_view::npos;
}

XmlElement *FindById(XmlElement *root, std::wstring_view id)
{
    return root ? root->Find(id, int(tok::id)) : nullptr;
}

// The photo requirements of a product, in order.
std::vector<XmlElement *> ChildrenOf(XmlElement *element)
{
    std::vector<XmlElement *> list;
    if (element) {
        for (const auto &child : element->GetChildren())
            list.push_back(child.get());
    }
    return list;
}

// The file name of a path in the system's form ("\\" separators; "/" counts too, so a saved
// project cannot walk out of the work folder with "a/../../x"). A path without separator is
// its own name. Empty when the name is no single file name.
std::wstring FileNameOf(std::wstring_view path)
{
    size_t cut = path.find_last_of(L"\\/");
    std::wstring name(cut == std::wstring_view::npos ? path : path.substr(cut + 1));
    if (name.empty() || name == L"." || name == L"..")
        return {};
    return name;
}

} // namespace

// ---------------------------------------------------------------------------------------------

QORMediaServer *FindFileServerRecord(std::wstring_view text)
{
    for (const auto &server : MediaServerList) {
        if (server->name == L"FileServerResource" && ContainsNoCase(server->xmlToken, text) &&
            !EqualsNoCase(server->branding, L"BASE"))
            return server.get();
    }
    return nullptr;
}

CProductionSession::CProductionSession()
    : m_askRetry([](WindowHandle owner, std::wstring_view messageId) {
        return AskRetryConnection(owner, owner, messageId);
    })
    , m_offerProject([](WindowHandle owner) { return OpenSavedProject(owner); })
{
    LoadProductOptions();
}

CProductionSession::~CProductionSession() = default;

void CProductionSession::SetStyleDownloader(StyleDownloader downloader)
{
    std::scoped_lock lock(downloaderMutex);
    Downloader() = std::move(downloader);
}

CProductionSession::StyleDownloader CProductionSession::GetStyleDownloader()
{
    std::scoped_lock lock(downloaderMutex);
    return Downloader();
}

void CProductionSession::LoadProductOptions()
{
    QORDatabase *database = QORDatabase::Instance();
    if (!database)
        return;
    std::scoped_lock lock(QORDatabase::Mutex());
    if (!database->ProductMatrix)
        return;
    selectedOption = nullptr;
    optionList = database->ProductMatrix->Clone(true);
    // A copy starts without flags; the style page reads the new-product flag of each option.
    for (size_t i = 0; i < optionList->GetChildren().size() &&
                       i < database->ProductMatrix->GetChildren().size();
         ++i)
        optionList->GetChildren()[i]->SetFlags(database->ProductMatrix->GetChildren()[i]->GetFlags());

    // Only style options ("-50-") and options that name no style stay.
    for (XmlElement *child : ChildrenOf(optionList.get())) {
        const std::wstring *refSku = AttributeValue(child, tok::refSku);
        if (refSku && !ContainsNoCase(*refSku, L"-50-"))
            optionList->RemoveChild(child);
    }
    for (const auto &child : optionList->GetChildren()) {
        XmlAttribute *use = child->GetAttributeByName(L"use");
        if (use && EqualsNoCase(use->GetValue(), L"default"))
            selectedOption = child.get();
    }
    if (!selectedOption && !optionList->GetChildren().empty())
        selectedOption = optionList->GetChildren().front().get();
}

bool CProductionSession::SelectProductOption(std::wstring_view label)
{
    if (!optionList)
        return false;
    for (const auto &child : optionList->GetChildren()) {
        if (child->GetName() != L"ProductOption")
            continue;
        const std::wstring *text = AttributeValue(child.get(), tok::label);
        const std::wstring *refSku = AttributeValue(child.get(), tok::refSku);
        if (!text || !refSku || !EqualsNoCase(*text, label))
            continue;
        const std::wstring sku = *refSku;
        bool result = SelectStyle(sku);
        EnsureOrderAttributes();
        EnsureContactInfo();
        EnsureSalesInfo();
        EnsureShippingInfo();
        return result;
    }
    return false;
}

bool CProductionSession::SelectStyle(std::wstring_view refSku)
{
    if (styleRequirements) {
        const std::wstring *sku = AttributeValue(styleRequirements.get(), tok::sku);
        if (sku && EqualsNoCase(*sku, refSku))
            return true;
    }
    XmlElement *option = optionList ? optionList->Find(refSku, int(tok::refSku)) : nullptr;
    if (!option)
        return false;
    const std::wstring *labelValue = AttributeValue(option, tok::label);
    const std::wstring label = labelValue ? *labelValue : std::wstring();
    const std::wstring sku(refSku);

    const bool made = DownloadStyle(sku, label) && LoadStyleRequirements(sku) &&
                      LoadBuildAssembly(sku) && LoadProducts() && LoadPhotoRequirements();
    FinishReplacement();
    return made;
}

void CProductionSession::FinishReplacement()
{
    if (!m_replacedProduct)
        return;
    if (m_productWatch.replaced)
        m_productWatch.replaced();
    m_replacedProduct.reset();
}

bool CProductionSession::DownloadStyle(std::wstring_view sku, std::wstring_view label)
{
    struct BusyScope
    {
        std::atomic<std::uint8_t> &flag;
        explicit BusyScope(std::atomic<std::uint8_t> &f)
            : flag(f)
        {
            flag = 1;
        }
        ~BusyScope() { flag = 0; }
    } busyScope(busy);

    // Installed means whole: a style an interrupted unpacking left half is fetched again.
    if (QORDatabase::IsStyleWhole(GetMediaServerPath(sku, {})))
        return true;
    StyleDownloader download = GetStyleDownloader();
    if (!download)
        return true; // nothing can fetch it: the next step fails on the missing file

    const std::wstring skuText(sku), labelText(label);
    for (;;) {
        DownloadResult result = download(m_owner, skuText, labelText);
        if (result == DownloadResult::Cancelled)
            return false;
        if (result == DownloadResult::Installed)
            return true;
        // A service that was reached but answered too slowly is told so, not as a lost
        // connection.
        const wchar_t *question = result == DownloadResult::TooSlow ? L"MSG_STORYBOARD_CAB_TOO_SLOW"
                                                                    : L"MSG_STORYBOARD_CAB_FAILURE";
        if (!m_askRetry || !m_askRetry(m_owner, question))
            return true;
    }
}

bool CProductionSession::LoadStyleRequirements(std::wstring_view sku)
{
    std::unique_ptr<XmlElement> root = ReadDocumentRoot(GetMediaServerPath(sku, kRequirementsFile));
    if (!root)
        return false;
    auto requirements = std::make_unique<QORBuildRequirements>(*root);
    // The style is recognised by its sku when it is selected again.
    if (!requirements->GetAttribute(int(tok::sku)))
        requirements->AddAttribute(int(tok::sku), sku);
    styleRequirements = std::move(requirements);
    return true;
}

bool CProductionSession::LoadBuildAssembly(std::wstring_view sku)
{
    std::unique_ptr<XmlElement> root = ReadDocumentRoot(GetMediaServerPath(sku, kAssemblyFile));
    if (!root)
        return false;
    buildAssembly = std::move(root);
    return true;
}

bool CProductionSession::LoadProducts()
{
    // A replacement left unfinished by a caller of its own ends before the next one starts.
    FinishReplacement();
    if (!buildAssembly)
        return false;
    bool loaded = false;
    for (const auto &child : buildAssembly->GetChildren()) {
        const std::wstring *skuValue = AttributeValue(child.get(), tok::sku);
        if (!skuValue)
            continue;
        const std::wstring sku = *skuValue;
        const bool main = ContainsNoCase(sku, L"-10-");
        const bool second = ContainsNoCase(sku, L"-11-");
        const bool third = ContainsNoCase(sku, L"-13-");
        if (!main && !second && !third)
            continue;
        std::unique_ptr<XmlElement> root =
            ReadDocumentRoot(GetMediaServerPath(sku, kRequirementsFile));
        if (!root)
            continue;
        auto product = std::make_unique<QORBuildRequirements>(*root);
        if (!main) {
            // The book and the poster are ordered only in the copies the person chooses (or
            // chose before, in a restored project): whatever the style's file names is no choice.
            if (XmlAttribute *copies = product->GetAttribute(int(tok::copies)))
                product->DeleteAttribute(copies);
            (second ? secondProduct : thirdProduct) = std::move(product);
            continue;
        }

        // The main product.
        if (XmlElement *photos = FindById(product.get(), kPhotosId)) {
            if (XmlElement *first = photos->GetChildByName(L"ImageRequirements")) {
                if (const XmlAttribute *most = first->GetAttribute(int(tok::maxOccurs)))
                    photoLimit = int(most->GetLongValue());
            }
        }
        product->GroupRequirements();
        if (XmlElement *music = FindById(product.get(), kMusicId)) {
            if (!music->Find(kSong, int(tok::outputRefId))) {
                if (XmlElement *song = music->GetChildByName(L"AudioRequirements"))
                    SetAttribute(song, tok::outputRefId, kSong);
            }
        }
        // Whatever works on the product now (the preparation of its photos) stops before the
        // product is read or taken apart.
        if (mainProduct && !m_replacedProduct && m_productWatch.releasing)
            m_productWatch.releasing();
        std::unique_ptr<QORBuildRequirements> previous = std::move(mainProduct);
        mainProduct = std::move(product);
        loaded = true;
        // The order elements lived in the previous product: what the user typed into the
        // contact and shipping addresses goes along; the prices are the new product's to work
        // out again.
        contactInfo = salesInfo = shippingInfo = nullptr;
        if (previous) {
            CopyAssignments(previous.get());
            for (const wchar_t *name : {L"ContactInfo", L"ShippingInfo"}) {
                if (XmlElement *old = previous->GetChildByName(name)) {
                    if (!mainProduct->GetChildByName(name)) {
                        XmlElement *moved = mainProduct->AppendChild(previous->DetachChild(old));
                        (name[0] == L'C' ? contactInfo : shippingInfo) = moved;
                    }
                }
            }
            // Kept until whatever pointed into it has let go (FinishReplacement).
            if (!m_replacedProduct)
                m_replacedProduct = std::move(previous);
        }
    }
    return loaded;
}

bool CProductionSession::LoadPhotoRequirements()
{
    const wchar_t *file = photoLimit == 26 ? L"BuildRequirements26.xml" : L"BuildRequirements.xml";
    const std::wstring path = Format(L"%s\\Resource.%s_%s\\%s", TrimSeparators(GetInstallFolder()),
                                     GetBranding(), kLayoutLocale, file);
    XmlElement *photos = FindById(mainProduct.get(), kPhotosId);
    if (!photos)
        return false;
    std::unique_ptr<XmlElement> layout = ReadDocumentRoot(path);
    if (!layout) {
        ReportError("CProductionSession::LoadPhotoRequirements", 3,
                    L"The photo layout %s could not be read.", path);
        return false;
    }
    if (const std::wstring *thumbnail = AttributeValue(layout.get(), tok::thumbnail))
        SetAttribute(photos, tok::thumbnail, *thumbnail);

    std::vector<XmlElement *> zones = ChildrenOf(layout.get());
    std::vector<XmlElement *> targets = ChildrenOf(photos);
    for (size_t i = 0; i < zones.size() && i < targets.size(); ++i) {
        XmlElement *zone = zones[i]->GetChildByName(L"DropZone");
        if (!zone)
            continue;
        // Laid out again (the same product selected twice): the old zone goes.
        if (XmlElement *old = targets[i]->GetChildByName(L"DropZone"))
            targets[i]->RemoveChild(old);
        targets[i]->InsertChildById(zone->Clone(true));
    }
    return true;
}

void CProductionSession::CopyAssignments(QORBuildRequirements *previous)
{
    if (!previous || !mainProduct)
        return;
    XmlElement *oldTexts = FindById(previous, kCollateralId);
    XmlElement *newTexts = FindById(mainProduct.get(), kCollateralId);
    if (oldTexts && newTexts) {
        for (const auto &item : oldTexts->GetChildren()) {
            const std::wstring *output = AttributeValue(item.get(), tok::outputRefId);
            const std::wstring *refId = AttributeValue(item.get(), tok::refId);
            const std::wstring *value = AttributeValue(item.get(), tok::value);
            if (!output || !refId || !value)
                continue;
            XmlElement *target = nullptr;
            for (const auto &candidate : newTexts->GetChildren()) {
                const std::wstring *id = AttributeValue(candidate.get(), tok::outputRefId);
                if (id && EqualsNoCase(*id, *output)) {
                    target = candidate.get();
                    break;
                }
            }
            if (!target)
                continue;
            SetAttribute(target, tok::refId, *refId);
            SetAttribute(target, tok::value, *value);
        }
    }

    std::vector<XmlElement *> oldPhotos = ChildrenOf(FindById(previous, kPhotosId));
    std::vector<XmlElement *> newPhotos = ChildrenOf(FindById(mainProduct.get(), kPhotosId));
    for (size_t i = 0; i < oldPhotos.size() && i < newPhotos.size(); ++i) {
        for (unsigned id : {tok::value, tok::defaultValue, tok::refId})
            CopyAttributeWhenPresent(oldPhotos[i], newPhotos[i], id);
    }
}

XmlElement *CProductionSession::EnsureOrderElement(const wchar_t *name,
                                                   std::span<const AttributeDefault> defaults,
                                                   std::span<const AttributeDefault> more)
{
    if (!mainProduct)
        return nullptr;
    if (XmlElement *found = mainProduct->GetChildByName(name))
        return found;
    auto element = std::make_unique<XmlElement>(name);
    for (std::span<const AttributeDefault> part : {defaults, more})
        for (const auto &[id, value] : part)
            element->AddAttribute(int(id), value);
    return mainProduct->AppendChild(std::move(element));
}

void CProductionSession::EnsureOrderAttributes()
{
    if (!mainProduct)
        return;
    if (!mainProduct->GetAttribute(int(tok::jobNumber)))
        mainProduct->AddAttribute(int(tok::jobNumber), L"");
    if (!mainProduct->GetAttribute(int(tok::copies)))
        mainProduct->AddAttribute(int(tok::copies), L"1");
}

void CProductionSession::EnsureContactInfo()
{
    contactInfo = EnsureOrderElement(L"ContactInfo", kAddressDefaults);
}

void CProductionSession::EnsureSalesInfo()
{
    static constexpr AttributeDefault kSalesDefaults[] = {{tok::copies, L"1"},
                                                          {tok::unitPrice, L"0.00"},
                                                          {tok::unitDiscount, L"0%"},
                                                          {tok::copyPrice, L"0.00"},
                                                          {tok::copyDiscount, L"0%"},
                                                          {tok::salesTax, L"0.00"},
                                                          {tok::shippingMethod, L"GROUND"},
                                                          {tok::shippingPrice, L"0.00"},
                                                          {tok::totalPrice, L"0.00"},
                                                          {tok::authorizationCode, L""}};
    salesInfo = EnsureOrderElement(L"SalesInfo", kSalesDefaults);
}

void CProductionSession::EnsureShippingInfo()
{
    static constexpr AttributeDefault kPhoneAndEmail[] = {{tok::phone, L""}, {tok::email, L""}};
    shippingInfo = EnsureOrderElement(L"ShippingInfo", kAddressDefaults, kPhoneAndEmail);
}

std::wstring CProductionSession::GetMediaPrefix()
{
    if (QORMediaServer *server = FindFileServerRecord(L"_media")) {
        if (!server->branding.empty())
            return server->branding;
    }
    std::wstring branding = GetBranding();
    return branding.empty() ? std::wstring(kDefaultBranding) : branding;
}

std::wstring CProductionSession::GetMediaServerPath(std::wstring_view sku, std::wstring_view file)
{
    // The sku comes from the product matrix, a service or a saved project: it names exactly one
    // folder below the media server.
    if (!IsSafeSku(sku))
        return {};
    return Format(L"%s\\%sMediaServer\\%s\\%s", TrimSeparators(GetServerRoot()), GetMediaPrefix(),
                  sku, file);
}

bool CProductionSession::SaveProject(CProject::Content content)
{
    CProject::WaitForSaves();
    std::unique_ptr<CProject> project = ProjectToSave();
    if (!project)
        return false;
    return project->Save(kProjectName, GetClientRoot(), content);
}

bool CProductionSession::SaveProjectInBackground(CProject::Content content)
{
    std::unique_ptr<CProject> project = ProjectToSave();
    if (!project)
        return false;
    CProject::SaveInBackground(std::move(project), std::wstring(kProjectName), GetClientRoot(),
                               content);
    return true;
}

bool CProductionSession::SaveProjectAsItStands(std::wstring *why)
{
    CProject::WaitForSaves();
    std::unique_ptr<CProject> project = ProjectToSave();
    if (!project || project->IsSavedAs(kProjectName, GetClientRoot()))
        return true;
    // The photos an order is made of are prepared by now: copied as they are.
    return project->Save(kProjectName, GetClientRoot(), CProject::Content::Placements, why);
}

std::unique_ptr<CProject> CProductionSession::ProjectToSave() const
{
    if (!mainProduct)
        return nullptr;
    // The photo preparation may be writing into the product meanwhile (a save runs whenever a
    // page is left): the copy is taken under its lock, and everything after reads the copy.
    std::unique_ptr<CProject> project = CProject::CopyOf(*mainProduct);
    bool anyPhoto = false;
    for (XmlElement *photo : ChildrenOf(FindById(project.get(), kPhotosId))) {
        const std::wstring *value = AttributeValue(photo, tok::value);
        if (value && !value->empty() && IsFile(*value)) {
            anyPhoto = true;
            break;
        }
    }
    if (!anyPhoto)
        return nullptr;
    // The copies of every product of the order, chosen on the cross-sell page, go with the
    // sales information, listed as the payment request lists them: the main product, the book,
    // the poster. A product whose copies were never chosen has none.
    XmlElement *sales = project->GetChildByName(L"SalesInfo");
    if (!sales)
        sales = project->AppendChild(std::make_unique<XmlElement>(L"SalesInfo"));
    while (XmlElement *old = sales->GetChildByName(kSalesItems))
        sales->RemoveChild(old);
    XmlElement *items = sales->AddChild(kSalesItems);
    const QORBuildRequirements *products[] = {project.get(), secondProduct.get(),
                                              thirdProduct.get()};
    for (const QORBuildRequirements *product : products) {
        XmlElement *item = items->AddChild(kSalesItem);
        if (!product)
            continue;
        std::scoped_lock lock(product->TreeMutex());
        for (unsigned id : {tok::sku, tok::copies})
            if (const std::wstring *value = AttributeValue(product, id))
                SetAttribute(item, id, *value);
    }
    // The project names the style (its reload selects it); the product itself keeps its own
    // sku, which the prices and the order go on using.
    if (const std::wstring *sku = AttributeValue(styleRequirements.get(), tok::sku))
        SetAttribute(project.get(), tok::sku, *sku);
    return project;
}

bool CProductionSession::ForgetSavedProject()
{
    return CProject::Forget(kProjectName, GetClientRoot());
}

std::wstring CProductionSession::SavedProjectFile()
{
    return Format(L"%s%s.cab", CProject::ProjectsFolder(GetClientRoot()),
                  std::wstring(kProjectName));
}

std::unique_ptr<QORBuildRequest> CProductionSession::LoadSavedProject()
{
    return CProject::Load(SavedProjectFile());
}

bool CProductionSession::RestoreProject()
{
    std::unique_ptr<QORBuildRequest> request = m_offerProject ? m_offerProject(m_owner) : nullptr;
    if (request)
        RestoreProject(std::move(request));
    return true;
}

void CProductionSession::RestoreCopies(XmlElement &sales)
{
    XmlElement *items = sales.GetChildByName(kSalesItems);
    if (!items)
        return; // a project saved before the copies of the book and the poster went with it
    // By place, as they were listed: the book and the poster of the style, whatever their sku
    // has become since. The movie's own copies come with the request.
    std::vector<XmlElement *> listed = ChildrenOf(items);
    QORBuildRequirements *products[] = {secondProduct.get(), thirdProduct.get()};
    const OrderedProduct kinds[] = {OrderedProduct::Book, OrderedProduct::Poster};
    for (size_t i = 0; i < 2; ++i) {
        const XmlAttribute *copies =
            i + 1 < listed.size() ? listed[i + 1]->GetAttribute(int(tok::copies)) : nullptr;
        if (!products[i] || !copies)
            continue;
        // Only a choice the cross-sell page offers; any other count leaves the product unchosen.
        const std::optional<long> number = OfferedCopiesOf(kinds[i], copies->GetValue());
        if (!number)
            continue;
        std::scoped_lock lock(products[i]->TreeMutex());
        SetAttribute(products[i], tok::copies, Format(L"%ld", *number));
    }
    sales.RemoveChild(items);
}

bool CProductionSession::RestoreProject(std::unique_ptr<QORBuildRequest> request,
                                        std::wstring_view workFolder)
{
    if (!request)
        return false;
    const std::wstring *refSkuValue = AttributeValue(request.get(), tok::refSku);
    // The photos are looked for in "<work>\\<refSku>\\": the refSku must be one folder name.
    if (!refSkuValue || !IsSafeSku(*refSkuValue))
        return false;
    const std::wstring refSku = *refSkuValue;
    if (!SelectStyle(refSku) || !mainProduct)
        return false;

    if (optionList) {
        if (XmlElement *option = optionList->Find(refSku, int(tok::refSku)))
            selectedOption = option;
    }
    // The movie's copies as the cross-sell page offers them (1 to 10): a count it does not offer
    // (a damaged or edited project) is the page's first choice, never sent on as it stands.
    XmlAttribute *copies = mainProduct->GetAttribute(int(tok::copies));
    if (!copies)
        copies = mainProduct->AddAttribute(int(tok::copies), L"1");
    const CopiesRange movieCopies = OfferedCopies(OrderedProduct::Movie);
    long movie = movieCopies.least;
    if (const std::wstring *requested = AttributeValue(request.get(), tok::copies))
        movie = OfferedCopiesOf(OrderedProduct::Movie, *requested).value_or(movieCopies.least);
    copies->SetValue(Format(L"%ld", movie));
    // The ship method the session held before the project came back (without one, the sales
    // information's first method) stands for one the shipping matrix does not offer.
    const std::wstring *held = AttributeValue(salesInfo, tok::shippingMethod);
    const std::wstring heldShipMethod = held && !held->empty() ? *held : L"GROUND";

    const std::wstring work = TrimSeparators(
        ExpandPath(workFolder.empty() ? GetWorkFolder() : std::wstring(workFolder)));
    std::vector<XmlElement *> targets = ChildrenOf(FindById(mainProduct.get(), kPhotosId));
    size_t cursor = 0;
    int slot = 1;

    for (const auto &child : request->GetChildren()) {
        XmlElement *item = child.get();
        const std::wstring &name = item->GetName();
        if (name == L"ShippingInfo" || name == L"SalesInfo" || name == L"ContactInfo") {
            std::unique_ptr<XmlElement> saved = item->Clone(true);
            if (name == L"SalesInfo") {
                RestoreCopies(*saved);
                if (const std::wstring *method = AttributeValue(saved.get(), tok::shippingMethod))
                    SetAttribute(saved.get(), tok::shippingMethod,
                                 OfferedShipMethod(*method).value_or(heldShipMethod));
                // A sales information saved only to carry the copies leaves the session's own.
                if (saved->GetAttributes().empty() && saved->GetChildren().empty())
                    continue;
            }
            // One of each: the saved one replaces what the session made meanwhile.
            if (XmlElement *old = mainProduct->GetChildByName(name))
                mainProduct->RemoveChild(old);
            XmlElement *copy = mainProduct->InsertChildById(std::move(saved));
            if (name == L"ShippingInfo")
                shippingInfo = copy;
            else if (name == L"SalesInfo")
                salesInfo = copy;
            else
                contactInfo = copy;
        } else if (name == L"AudioData") {
            // Each song goes back into the slot it was saved from ("DVD_USER_AUDIO<n>"); a song
            // without its slot's name fills the first slot, as songs of older projects did.
            XmlElement *music = FindById(mainProduct.get(), kMusicId);
            const std::wstring *slotName = AttributeValue(item, tok::refId);
            XmlElement *song = music && slotName && !slotName->empty()
                                   ? music->Find(*slotName, int(tok::outputRefId))
                                   : nullptr;
            if (!song && music && !(slotName && !slotName->empty()))
                song = music->GetChildByName(L"AudioRequirements");
            const std::wstring *sku = AttributeValue(item, tok::refSku);
            if (song && song != music && sku)
                SetAttribute(song, tok::value, *sku);
        } else if (name == L"ImageData") {
            XmlAttribute *source = item->GetAttribute(int(tok::src));
            if (!source)
                source = item->GetAttribute(int(tok::value));
            if (!source)
                continue;
            const std::wstring fileName = FileNameOf(source->GetValue());
            if (fileName.empty())
                continue;
            std::wstring path = Format(L"%s\\%s\\%s", work, refSku, fileName);
            // A photo saved as it was placed, before it was prepared, has no copy in the
            // project: it is taken from its own file again, and the preparation makes the copy.
            const std::wstring *highRes = AttributeValue(item, tok::highRes);
            if (!IsFile(path) && highRes && !highRes->empty() && IsFile(*highRes))
                path = *highRes;
            source->SetValue(path);

            const std::wstring *refId = AttributeValue(item, tok::refId);
            if (refId && EqualsNoCase(*refId, kCoverPhoto)) {
                if (XmlElement *cover = mainProduct->Find(kCoverPhoto, int(tok::outputRefId))) {
                    SetAttribute(cover, tok::value, path);
                    // The cover is one of the zones' photos, saved under that zone's number: with
                    // the number back it is that photo again (the customise page finds it, and
                    // the preparation keeps its file rather than making a copy of its own).
                    if (const int zone = RefIdNumber(fileName); zone > 0)
                        SetAttribute(cover, tok::refId, Format(L"%d", zone));
                } else {
                    mainProduct->InsertChildById(item->Clone(true));
                }
                continue;
            }
            // The prepared photo is named after its slot ("%03d.jpg"): skip to that slot.
            const int number = RefIdNumber(fileName);
            while (slot < number && cursor < targets.size()) {
                ++cursor;
                ++slot;
            }
            if (cursor >= targets.size())
                continue; // a slot beyond the product's last photo
            XmlElement *photo = targets[cursor];
            if (!photo->GetAttribute(int(tok::refId)))
                photo->AddAttribute(int(tok::refId), Format(L"%d", number));
            SetAttribute(photo, tok::value, path);
            if (highRes)
                SetAttribute(photo, tok::defaultValue, *highRes);
            // The photo's turn: the prepared copy is turned already; the zone shows the turn and
            // turns on from it.
            while (XmlElement *old = photo->GetChildByName(L"RotateEffect"))
                photo->RemoveChild(old);
            if (XmlElement *turn = item->GetChildByName(L"RotateEffect"))
                photo->AppendChild(turn->Clone(true));
            ++slot;
            ++cursor;
        } else if (name == L"TextData") {
            const std::wstring *refId = AttributeValue(item, tok::refId);
            if (!refId)
                continue;
            XmlElement *target = mainProduct->Find(*refId, int(tok::outputRefId));
            const std::wstring *caption = AttributeValue(item, tok::caption);
            if (target && caption)
                SetAttribute(target, tok::value, *caption);
        }
    }
    return true;
}

} // namespace zenolo
