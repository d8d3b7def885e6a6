#pragma once
// Every service the demo installation calls, on one loopback host: the product, shipping and
// music matrices, sales prices, the address check, payment, the order upload, the audio
// catalogue and song files, style cabinets and the update check ("no update", or an offered
// program that the services sign with the maker's key of their settings). The demo
// installation's server records name these paths under the host's address; the tests mount the
// same handlers on their stand-in.

#include "tools/demo-services/ServiceHost.h"

#include <filesystem>
#include <memory>
#include <string>

namespace zenolo::services {

class DemoCatalogue;

// The loopback port the demo installation's server records name.
constexpr int kDemoServicesPort = 24817;

// Paths of the routes.
inline constexpr char kProductMatrixPath[] = "/matrix/product";
inline constexpr char kShippingMatrixPath[] = "/matrix/shipping";
inline constexpr char kMusicMatrixPath[] = "/matrix/music";
inline constexpr char kSalesPath[] = "/sales";
inline constexpr char kAddressPath[] = "/address";
inline constexpr char kPaymentPath[] = "/payment";
inline constexpr char kOrderPath[] = "/order";
inline constexpr char kAudioCataloguePath[] = "/catalogue/audio";
inline constexpr char kSongPrefix[] = "/songs/";
inline constexpr char kStylePath[] = "/style";
inline constexpr char kUpdatePath[] = "/update";
// The offered update's program (see DemoServicesSettings::offeredUpdate).
inline constexpr char kUpdateProgramPath[] = "/update/setup";
// The maker's sales page the cross-sell page shows: "SalesPage.html" beside the data file.
inline constexpr char kSalesPagePath[] = "/sales-page";

// How a lost payment answer is lost (see DemoServicesSettings::dropPaymentAnswers): the
// connection breaks before the answer's body; a gateway's 504 with an empty body; a 200 answer
// that is no XML; a 200 approval padded past any answer limit a client keeps (8 MB).
enum class PaymentAnswerLoss {
    Cut,
    GatewayTimeout,
    Garbage,
    Oversized,
};

struct DemoServicesSettings
{
    // The demo installation's server root: its "QORAudioServer" holds the songs and its
    // "<prefix>MediaServer" folders the styles.
    std::filesystem::path serverRoot;
    // The services' own folder: orders, work orders, made style cabinets.
    std::filesystem::path dataFolder;
    // The data file; empty: "DemoServices/Services.xml" of the server root.
    std::filesystem::path catalogueFile;
    // The cabinet archiver; empty: "cabarc" beside this program.
    std::filesystem::path cabinetTool;
    // Styles the services offer that the installation lacks, laid out like a server root
    // ("<prefix>MediaServer\\<sku>"); empty: "OfferedStyles" beside the data file.
    std::filesystem::path offeredStyles;
    // Order uploads to drop before the service takes orders again: each of the first ones is read
    // whole and then answered with a connection that breaks before the answer's body (an
    // overloaded server), so the program's Retry can be tried on the demo installation.
    int dropUploads = 0;
    // Payment answers to lose: each of the first approved payments is handled (and charged) as
    // usual, and then its answer is lost as paymentAnswerLoss says (by default its connection
    // breaks before the answer's body), so the program's Retry after a lost answer can be tried;
    // the repeat is recognised and not charged again.
    int dropPaymentAnswers = 0;
    PaymentAnswerLoss paymentAnswerLoss = PaymentAnswerLoss::Cut;
    // A program the update check offers (empty: no update, the demo's usual answer). The answer
    // names it by its size and the services' signature of it, made with updateSigningKey; the
    // program itself is served at kUpdateProgramPath.
    std::filesystem::path offeredUpdate;
    std::string offeredUpdateVersion = "V99.0";
    // The maker's private key (PEM) the offered update is signed with; empty:
    // "UpdateSigningKey.pem" beside the data file. The installation holds its public half.
    std::filesystem::path updateSigningKey;
};

class DemoServices
{
public:
    explicit DemoServices(DemoServicesSettings settings);
    ~DemoServices();
    DemoServices(const DemoServices &) = delete;
    DemoServices &operator=(const DemoServices &) = delete;

    // Reads the data file and the data folder; false with a reason when they cannot be used.
    bool Load(std::string &error);
    // Installs every route on the host (after Load).
    void Mount(ServiceHost &host);
    // The payment route's answer to a request: charged and answered as the route does it (an
    // answer lost as the settings say included). For a test that holds an answer back after
    // the charge.
    ServiceReply Pay(const ServiceRequest &request);
    // The order service's own answer to an upload (the order taken, or refused), without the
    // dropped uploads of the settings. For a test that loses the answer after the order was taken.
    ServiceReply TakeOrder(const ServiceRequest &request);

    const DemoCatalogue &Catalogue() const;
    const DemoServicesSettings &Settings() const;
    // Order uploads dropped so far (see DemoServicesSettings::dropUploads).
    int DroppedUploads() const;
    // Payment answers lost so far (see DemoServicesSettings::dropPaymentAnswers).
    int DroppedPaymentAnswers() const;
    // Payments charged so far (work orders issued, the book's earlier ones included).
    std::size_t Charges() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zenolo::services
