/*
 * Builds the demo services from their settings and routes the paths of a ServiceHost to them. The
 * constructor fills in default paths. Load reads the catalogue, creates the orders folder, loads
 * the work-order book, builds the services over that shared catalogue and book, and signs the
 * offered update. Mount registers the handlers, which reach the services built by Load, so Load
 * must succeed before any request arrives. Two counters let the first settings.dropUploads order
 * requests be refused, and the answers to the first settings.dropPaymentAnswers successful
 * payments be lost.
 */
#include "tools/demo-services/DemoServices.h"

#include "tools/demo-services/AddressService.h"
#include "tools/demo-services/DemoCatalogue.h"
#include "tools/demo-services/MediaService.h"
#include "tools/demo-services/OrderService.h"
#include "tools/demo-services/PaymentService.h"
#include "tools/demo-services/SalesService.h"
#include "tools/demo-services/WorkOrderBook.h"
#include "tools/demo-services/ServiceXml.h"
#include "platform/crypto/FileSignature.h"

#include <atomic>
#include <fstream>
#include <sstream>

namespace zenolo::services {

namespace fs = std::filesystem;

// Members are destroyed in reverse order of declaration. The services, which take the catalogue
// and the book by reference, therefore go before the book and the catalogue.
struct DemoServices::Private
{
    DemoServicesSettings settings;
    DemoCatalogue catalogue;
    std::unique_ptr<WorkOrderBook> book;
    std::unique_ptr<SalesService> sales;
    std::unique_ptr<AddressService> address;
    std::unique_ptr<PaymentService> payment;
    std::unique_ptr<OrderService> orders;
    std::unique_ptr<MediaService> media;
    // The handlers count these up, and DroppedUploads and DroppedPaymentAnswers read them.
    std::atomic<int> dropped{0};
    std::atomic<int> droppedPayments{0};

    // A matrix: the data file's matrix element inside an answer root.
    ServiceReply Matrix(const ServiceRequest &request, const char *name) const
    {
        // The account is checked before the matrix is looked up.
        if (!IsAuthorised(catalogue, request))
            return AccountRefused();
        const std::string matrix = catalogue.MatrixXml(name);
        // An empty MatrixXml means the data file has no such element.
        if (matrix.empty())
            return TextReply(404, std::string("There is no ") + name + ".");
        return XmlReply("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MatrixResponse>\n" + matrix +
                        "</MatrixResponse>\n");
    }

    // The sales page, as the file beside the data file holds it.
    ServiceReply SalesPage() const
    {
        // The page is read whole from beside the data file. Binary mode passes its bytes
        // unchanged.
        std::ifstream in(settings.catalogueFile.parent_path() / "SalesPage.html",
                         std::ios::binary);
        if (!in)
            return TextReply(404, "There is no sales page.");
        std::ostringstream text;
        text << in.rdbuf();
        ServiceReply reply;
        reply.body = text.str();
        reply.contentType = "text/html; charset=utf-8";
        return reply;
    }

    // The update check: no update (an empty "url"), unless a program is offered; then its
    // address on this host, its size and the maker's signature of it.
    ServiceReply Update(const ServiceRequest &request) const
    {
        if (!IsAuthorised(catalogue, request))
            return AccountRefused();
        // A request without appName is refused with 400 before any update is considered.
        if (request.Field("appName").empty())
            return TextReply(400, "The request names no program.");
        if (settings.offeredUpdate.empty())
            return XmlReply("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AppUpdateResponse>\n"
                            "\t<url></url>\n</AppUpdateResponse>\n");
        // The host as the program reached it: always this loopback host.
        const std::string host = request.Header("Host");
        return XmlReply("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AppUpdateResponse>\n"
                        "\t<url>http://" +
                        XmlEscape(host) + kUpdateProgramPath + "</url>\n\t<size>" +
                        std::to_string(updateSize) + "</size>\n\t<appFeatures>" +
                        "Signed by its maker#Checked before it runs</appFeatures>\n" +
                        "\t<appVersion>" + XmlEscape(settings.offeredUpdateVersion) +
                        "</appVersion>\n\t<code></code>\n\t<signature>" + updateSignature +
                        "</signature>\n</AppUpdateResponse>\n");
    }

    ServiceReply UpdateProgram() const
    {
        if (settings.offeredUpdate.empty())
            return TextReply(404, "No update is offered.");
        ServiceReply reply;
        reply.contentType = "application/octet-stream";
        // The reply names the file rather than carrying its bytes in the body.
        reply.file = settings.offeredUpdate;
        return reply;
    }

    // Signs the offered update with the maker's key; false with a reason when it cannot.
    bool SignOfferedUpdate(std::string &error)
    {
        // With no update offered there is nothing to sign, so Load can succeed without a
        // signature.
        if (settings.offeredUpdate.empty())
            return true;
        std::error_code ec;
        // The size is read first, so a missing update fails before the key is touched.
        const auto size = fs::file_size(settings.offeredUpdate, ec);
        if (ec) {
            error = "cannot read the offered update " + settings.offeredUpdate.string() + ": " +
                    ec.message();
            return false;
        }
        std::ifstream in(settings.updateSigningKey, std::ios::binary);
        std::ostringstream key;
        key << in.rdbuf();
        // The key check comes after reading, so it also covers a key file that failed to open.
        if (!in) {
            error = "cannot read the update signing key " + settings.updateSigningKey.string();
            return false;
        }
        std::string why;
        updateSignature = SignFile(key.str(), settings.offeredUpdate, &why);
        // An empty signature counts as failure. SignFile's reason is passed on.
        if (updateSignature.empty()) {
            error = "cannot sign the offered update: " + why;
            return false;
        }
        // The size is stored only once signing has succeeded.
        updateSize = std::uint64_t(size);
        return true;
    }

    std::uint64_t updateSize = 0;
    std::string updateSignature;
};

DemoServices::DemoServices(DemoServicesSettings settings)
    : d(std::make_unique<Private>())
{
    // Each default below applies only when its setting is empty. The key and the styles default to
    // the data file's folder.
    d->settings = std::move(settings);
    if (d->settings.catalogueFile.empty())
        d->settings.catalogueFile = d->settings.serverRoot / "DemoServices" / "Services.xml";
    if (d->settings.updateSigningKey.empty())
        d->settings.updateSigningKey =
            d->settings.catalogueFile.parent_path() / "UpdateSigningKey.pem";
    if (d->settings.offeredStyles.empty())
        d->settings.offeredStyles = d->settings.catalogueFile.parent_path() / "OfferedStyles";
    if (d->settings.cabinetTool.empty()) {
        std::error_code ec;
        // The tool defaults to one beside the running program. If /proc/self/exe cannot be
        // resolved, canonical returns an empty path and the tool becomes plain "cabarc".
        d->settings.cabinetTool = fs::canonical("/proc/self/exe", ec).parent_path() / "cabarc";
    }
}

DemoServices::~DemoServices() = default;

bool DemoServices::Load(std::string &error)
{
    // The catalogue is loaded first, because every service built below reads it.
    if (!d->catalogue.Load(d->settings.catalogueFile.string(), error))
        return false;
    std::error_code ec;
    // create_directories also succeeds when the folder already exists.
    fs::create_directories(d->settings.dataFolder / "Orders", ec);
    if (ec) {
        error =
            "cannot create " + (d->settings.dataFolder / "Orders").string() + ": " + ec.message();
        return false;
    }
    d->book = std::make_unique<WorkOrderBook>(d->settings.dataFolder / "WorkOrders.txt");
    d->book->Load();
    d->sales = std::make_unique<SalesService>(d->catalogue);
    d->address = std::make_unique<AddressService>(d->catalogue);
    d->payment = std::make_unique<PaymentService>(d->catalogue, *d->book);
    d->orders =
        std::make_unique<OrderService>(d->catalogue, *d->book, d->settings.dataFolder / "Orders");
    MediaService::Folders folders;
    folders.serverRoot = d->settings.serverRoot;
    folders.songs = d->settings.serverRoot / "QORAudioServer";
    folders.cabinets = d->settings.dataFolder / "Styles";
    folders.cabinetTool = d->settings.cabinetTool;
    folders.offeredStyles = d->settings.offeredStyles;
    d->media = std::make_unique<MediaService>(d->catalogue, folders, kSongPrefix);
    // Signing comes last. Its failure makes Load return false even though the services are built.
    return d->SignOfferedUpdate(error);
}

void DemoServices::Mount(ServiceHost &host)
{
    // The handlers capture a raw pointer to Private, which stays valid only while this
    // DemoServices lives.
    Private *p = d.get();
    host.Route("POST", kProductMatrixPath,
               [p](const ServiceRequest &r) { return p->Matrix(r, "ProductMatrix"); });
    host.Route("POST", kShippingMatrixPath,
               [p](const ServiceRequest &r) { return p->Matrix(r, "ShippingMatrix"); });
    host.Route("POST", kMusicMatrixPath,
               [p](const ServiceRequest &r) { return p->Matrix(r, "MusicMatrix"); });
    host.Route("POST", kSalesPath, [p](const ServiceRequest &r) { return p->sales->Handle(r); });
    host.Route("POST", kAddressPath,
               [p](const ServiceRequest &r) { return p->address->Handle(r); });
    // Payments go through Pay, so the answer-loss settings apply to them.
    host.Route("POST", kPaymentPath, [this](const ServiceRequest &r) { return Pay(r); });
    host.Route("POST", kOrderPath, [p](const ServiceRequest &r) {
        // The first dropUploads order requests get a 503 without reaching OrderService. Later
        // requests pass through.
        if (p->dropped.load() < p->settings.dropUploads) {
            ++p->dropped;
            ServiceReply reply = TextReply(503, "The order service is busy. Please try again.");
            reply.truncateAfter = 0;
            return reply;
        }
        return p->orders->Handle(r);
    });
    host.Route("POST", kAudioCataloguePath,
               [p](const ServiceRequest &r) { return p->media->Catalogue(r); });
    host.RoutePrefix("GET", kSongPrefix,
                     [p](const ServiceRequest &r) { return p->media->Song(r); });
    host.Route("GET", kStylePath, [p](const ServiceRequest &r) { return p->media->Style(r); });
    host.Route("POST", kUpdatePath, [p](const ServiceRequest &r) { return p->Update(r); });
    host.Route("GET", kUpdateProgramPath, [p](const ServiceRequest &) {
        return p->UpdateProgram();
    });
    host.Route("GET", kSalesPagePath, [p](const ServiceRequest &) { return p->SalesPage(); });
}

ServiceReply DemoServices::TakeOrder(const ServiceRequest &request)
{
    return d->orders->Handle(request);
}

ServiceReply DemoServices::Pay(const ServiceRequest &request)
{
    Private *p = d.get();
    ServiceReply reply = p->payment->Handle(request);
    // Only successful payments lose their answer. The charge has already been made by Handle, so
    // the book counts it while the client never sees a success.
    if (reply.status == 200 && p->droppedPayments.load() < p->settings.dropPaymentAnswers) {
        // Charged, but no answer that says so arrives.
        ++p->droppedPayments;
        switch (p->settings.paymentAnswerLoss) {
        case PaymentAnswerLoss::Cut:
            reply.truncateAfter = 0;
            break;
        case PaymentAnswerLoss::GatewayTimeout:
            reply = TextReply(504, "");
            break;
        case PaymentAnswerLoss::Garbage:
            reply = TextReply(200, "\x1f\x8b\x08 not an answer \x7f");
            break;
        case PaymentAnswerLoss::Oversized:
            // 8u << 20 is 8,388,608 blanks inside an XML comment appended after the answer.
            reply.body += "<!--" + std::string(8u << 20, ' ') + "-->\n";
            break;
        }
    }
    return reply;
}

const DemoCatalogue &DemoServices::Catalogue() const
{
    return d->catalogue;
}

int DemoServices::DroppedUploads() const
{
    return d->dropped.load();
}

int DemoServices::DroppedPaymentAnswers() const
{
    return d->droppedPayments.load();
}

std::size_t DemoServices::Charges() const
{
    // Before Load there is no book, so the count is zero.
    return d->book ? d->book->IssuedCount() : 0;
}

const DemoServicesSettings &DemoServices::Settings() const
{
    return d->settings;
}

} // namespace zenolo::services
