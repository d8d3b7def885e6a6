// The production session: product options, making a style current with its products and photo
// layout, carrying the user's work over to another style, saving and restoring the project.

#include "tests/model/MediaFixture.h"
#include "tests/support/HeldCabinetTool.h"
#include "tests/support/Wait.h"

#include "framework/app/PathRoots.h"
#include "framework/xml/XmlToken.h"
#include "model/CProject.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "ordering/services/OrderElements.h"
#include "ordering/services/WebSalesInfo.h"
#include "wizard/session/CProductionSession.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

std::wstring Value(const XmlElement *element, unsigned id)
{
    const XmlAttribute *attribute = element ? element->GetAttribute(int(id)) : nullptr;
    return attribute ? attribute->GetValue() : L"<none>";
}

// How many attributes of that id an element carries (one at most in well-formed XML).
int CountAttributes(const XmlElement *element, unsigned id)
{
    return int(std::count_if(element->GetAttributes().begin(), element->GetAttributes().end(),
                             [id](const auto &a) { return a->GetTokenId() == int(id); }));
}

XmlElement *Photos(CProductionSession &session)
{
    return session.mainProduct ? session.mainProduct->Find(L"PRODUCTION_PHOTOS", int(tok::id))
                               : nullptr;
}

XmlElement *Slot(CProductionSession &session, size_t n)
{
    XmlElement *photos = Photos(session);
    return photos && n >= 1 && n <= photos->GetChildren().size()
               ? photos->GetChildren()[n - 1].get()
               : nullptr;
}

std::string MainProduct(const std::string &sku, int maxOccurs, const std::string &music)
{
    return "<BuildRequirements sku=\"" + sku +
           "\" label=\"Movie\" copies=\"1\">"
           "<SceneRequirements id=\"PRODUCTION_PHOTOS\" label=\"Photos\">"
           "<ImageRequirements id=\"PHOTO\" label=\"Photo\" minOccurs=\"1\" maxOccurs=\"" +
           std::to_string(maxOccurs) + "\"/></SceneRequirements>" + music +
           "<SceneRequirements id=\"PRODUCTION_COLLATERAL\" label=\"Cover\">"
           "<TextRequirements id=\"TITLE\" label=\"Title\" outputRefId=\"DVD_TITLE\" "
           "defaultValue=\"My Movie\"/>"
           "<ImageRequirements id=\"COVER\" label=\"Cover\" outputRefId=\"DVD_USER_PHOTO1\"/>"
           "</SceneRequirements></BuildRequirements>";
}

const std::string kMusic = "<SceneRequirements id=\"PRODUCTION_MUSIC\" label=\"Music\">"
                           "<AudioRequirements id=\"SONG\" label=\"Song\" "
                           "outputRefId=\"DVD_USER_AUDIO1\"/>"
                           "<AudioRequirements id=\"SONG2\" label=\"Song 2\" "
                           "outputRefId=\"DVD_USER_AUDIO2\"/></SceneRequirements>";

} // namespace

class ProductionSessionTest : public MediaFixture
{
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        SetSetting(Setting::InstallFolder, dir.systemPath() + L"\\Bin");
        WriteLayout("BuildRequirements.xml", "layout40", 3);
        WriteLayout("BuildRequirements26.xml", "layout26", 2);
        WriteStyle("ZZZ-50-0001", "ZZZ-10-0001", MainProduct("ZZZ-10-0001", 40, kMusic));
        SetMatrix("<ProductMatrix>"
                  "<ProductOption refSku=\"ZZZ-50-0001\" label=\"Classic\" use=\"default\"/>"
                  "<ProductOption refSku=\"ZZZ-50-0002\" label=\"Modern\"/>"
                  "</ProductMatrix>");
    }
    void TearDown() override
    {
        CProductionSession::SetStyleDownloader(nullptr);
        db().ProductMatrix = nullptr;
        MediaFixture::TearDown();
    }

    void SetMatrix(const std::string &text)
    {
        matrix = ParseXml(dir, "matrix.xml", text);
        ASSERT_NE(matrix, nullptr);
        db().ProductMatrix = matrix.get();
    }

    void WriteFileAt(const std::string &name, const std::string &text)
    {
        WriteFile(dir.file(name), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text);
    }

    void WriteLayout(const std::string &file, const std::string &thumbnail, int zones)
    {
        std::string text = "<BuildRequirements thumbnail=\"" + thumbnail + "\">";
        for (int i = 1; i <= zones; ++i) {
            std::string id = std::string(i < 10 ? "00" : "0") + std::to_string(i);
            text += "<ImageRequirements id=\"" + id + "\"><DropZone id=\"" + id +
                    "\" x1=\"1\" y1=\"2\" x2=\"3\" y2=\"4\"/></ImageRequirements>";
        }
        WriteFileAt("Bin/Resource.QOR_en_US/" + file, text + "</BuildRequirements>");
    }

    // A style with its assembly of a movie, a photobook and a poster.
    void WriteStyle(const std::string &style, const std::string &movie, const std::string &main)
    {
        const std::string root = "QORMediaServer/";
        WriteFileAt(root + style + "/BuildRequirements.xml",
                    "<BuildRequirements sku=\"" + style + "\" label=\"Style\"/>");
        WriteFileAt(root + style + "/BuildAssembly.xml",
                    "<BuildResource sku=\"" + style + "\"><BuildResource sku=\"" + movie +
                        "\"/><BuildResource sku=\"ZZZ-11-0001\"/>"
                        "<BuildResource sku=\"ZZZ-13-0001\"/>"
                        "<BuildResource sku=\"ZZZ-99-0001\"/></BuildResource>");
        WriteFileAt(root + movie + "/BuildRequirements.xml", main);
        WriteFileAt(root + "ZZZ-11-0001/BuildRequirements.xml",
                    "<BuildRequirements sku=\"ZZZ-11-0001\" label=\"Book\" copies=\"1\"/>");
        WriteFileAt(root + "ZZZ-13-0001/BuildRequirements.xml",
                    "<BuildRequirements sku=\"ZZZ-13-0001\" label=\"Poster\" copies=\"1\"/>");
    }

    std::unique_ptr<XmlElement> matrix;
};

TEST_F(ProductionSessionTest, OptionListKeepsStylesAndOptionsWithoutSku)
{
    struct Case
    {
        const char *matrix;
        size_t kept;
        const wchar_t *selected; // label
    } cases[] = {
        {"<ProductMatrix><ProductOption refSku=\"A-50-1\" label=\"one\"/>"
         "<ProductOption refSku=\"A-10-1\" label=\"two\"/><ProductOption label=\"three\"/>"
         "</ProductMatrix>",
         2, L"one"},
        {"<ProductMatrix><ProductOption refSku=\"A-50-1\" label=\"one\" use=\"DEFAULT\"/>"
         "<ProductOption refSku=\"a-50-2\" label=\"two\" use=\"default\"/></ProductMatrix>",
         2, L"two"},
        {"<ProductMatrix><ProductOption refSku=\"A-11-1\" label=\"one\"/>"
         "<ProductOption refSku=\"A-50-2\" label=\"two\" use=\"optional\"/></ProductMatrix>",
         1, L"two"},
        {"<ProductMatrix/>", 0, nullptr},
    };
    for (const Case &c : cases) {
        SetMatrix(c.matrix);
        CProductionSession session;
        ASSERT_NE(session.optionList, nullptr);
        EXPECT_EQ(session.optionList->GetChildren().size(), c.kept) << c.matrix;
        if (c.selected)
            EXPECT_EQ(Value(session.selectedOption, tok::label), c.selected) << c.matrix;
        else
            EXPECT_EQ(session.selectedOption, nullptr);
        // The option list is a copy: the database's matrix keeps every option.
        EXPECT_NE(session.optionList.get(), db().ProductMatrix);
    }
    db().ProductMatrix = nullptr;
    CProductionSession none;
    EXPECT_EQ(none.optionList, nullptr);
    EXPECT_EQ(none.photoLimit, 40);
}

TEST_F(ProductionSessionTest, SelectingAnOptionLoadsTheProductsAndTheOrderElements)
{
    CProductionSession session;
    ASSERT_TRUE(session.SelectProductOption(L"classic"));
    ASSERT_NE(session.mainProduct, nullptr);
    ASSERT_NE(session.secondProduct, nullptr);
    ASSERT_NE(session.thirdProduct, nullptr);
    EXPECT_EQ(Value(session.mainProduct.get(), tok::sku), L"ZZZ-10-0001");
    EXPECT_EQ(Value(session.secondProduct.get(), tok::sku), L"ZZZ-11-0001");
    EXPECT_EQ(Value(session.thirdProduct.get(), tok::sku), L"ZZZ-13-0001");
    EXPECT_EQ(Value(session.styleRequirements.get(), tok::sku), L"ZZZ-50-0001");
    EXPECT_EQ(session.buildAssembly->GetChildren().size(), 4u);
    EXPECT_EQ(session.photoLimit, 40);

    // Grouped and expanded: 40 photo slots, the first three laid out by the 40-photo layout.
    XmlElement *photos = Photos(session);
    ASSERT_NE(photos, nullptr);
    ASSERT_EQ(photos->GetChildren().size(), 40u);
    EXPECT_EQ(Value(photos, tok::thumbnail), L"layout40");
    for (size_t n = 1; n <= 40; ++n)
        EXPECT_EQ(Slot(session, n)->GetChildByName(L"DropZone") != nullptr, n <= 3) << n;

    // The book and the poster are ordered only in the copies the person chooses: what their
    // style files name is no choice.
    EXPECT_EQ(Value(session.secondProduct.get(), tok::copies), L"<none>");
    EXPECT_EQ(Value(session.thirdProduct.get(), tok::copies), L"<none>");

    // Order attributes and elements with their defaults, children of the main product.
    EXPECT_EQ(Value(session.mainProduct.get(), tok::copies), L"1");
    EXPECT_EQ(Value(session.mainProduct.get(), tok::jobNumber), L"");
    ASSERT_NE(session.contactInfo, nullptr);
    ASSERT_NE(session.salesInfo, nullptr);
    ASSERT_NE(session.shippingInfo, nullptr);
    EXPECT_EQ(session.contactInfo->GetParent(), session.mainProduct.get());
    EXPECT_EQ(Value(session.contactInfo, tok::countryCode), L"US");
    EXPECT_EQ(Value(session.shippingInfo, tok::email), L"");
    EXPECT_EQ(Value(session.salesInfo, tok::shippingMethod), L"GROUND");
    EXPECT_EQ(Value(session.salesInfo, tok::unitDiscount), L"0%");
    EXPECT_EQ(Value(session.salesInfo, tok::totalPrice), L"0.00");

    // The same style again changes nothing; the selected option is not the caller's to change.
    QORBuildRequirements *main = session.mainProduct.get();
    XmlElement *contact = session.contactInfo;
    XmlElement *selected = session.selectedOption;
    EXPECT_TRUE(session.SelectProductOption(L"Classic"));
    EXPECT_EQ(session.mainProduct.get(), main);
    EXPECT_EQ(session.contactInfo, contact);
    EXPECT_EQ(session.selectedOption, selected);
    EXPECT_EQ(main->GetChildByName(L"ContactInfo"), contact);
}

TEST_F(ProductionSessionTest, UnknownOptionOrMissingStyleFilesFail)
{
    CProductionSession session;
    EXPECT_FALSE(session.SelectProductOption(L"No such option"));
    // "Modern" names a style that is not installed and nothing can download it.
    EXPECT_FALSE(session.SelectProductOption(L"Modern"));
    EXPECT_EQ(session.mainProduct, nullptr);
    // Without a main product the order elements stay absent (nothing to hang them on).
    EXPECT_EQ(session.contactInfo, nullptr);
    EXPECT_EQ(session.salesInfo, nullptr);
    EXPECT_FALSE(session.SelectStyle(L"ZZZ-50-9999")); // not an option
    EXPECT_FALSE(session.LoadProducts());
    EXPECT_FALSE(session.LoadPhotoRequirements());
    EXPECT_FALSE(session.SaveProject());
    EXPECT_EQ(session.busy.load(), 0);

    // A sku is one folder name below the media server, never a path.
    for (const wchar_t *sku : {L"..", L"a\\..\\..\\b", L"a/b", L""})
        EXPECT_EQ(CProductionSession::GetMediaServerPath(sku, L"BuildRequirements.xml"), L"")
            << ToUtf8(sku);
    EXPECT_EQ(CProductionSession::GetMediaServerPath(L"ZZZ-50-0001", L"X.xml"),
              dir.systemPath() + L"\\QORMediaServer\\ZZZ-50-0001\\X.xml");
}

TEST_F(ProductionSessionTest, TwentySixPhotosUseTheirOwnLayoutAndTheSongGetsItsOutput)
{
    WriteStyle("ZZZ-50-0001", "ZZZ-10-0001",
               MainProduct("ZZZ-10-0001", 26,
                           "<SceneRequirements id=\"PRODUCTION_MUSIC\">"
                           "<AudioRequirements id=\"SONG\" label=\"Song\"/></SceneRequirements>"));
    CProductionSession session;
    ASSERT_TRUE(session.SelectProductOption(L"Classic"));
    EXPECT_EQ(session.photoLimit, 26);
    EXPECT_EQ(Value(Photos(session), tok::thumbnail), L"layout26");
    EXPECT_EQ(Photos(session)->GetChildren().size(), 26u);
    EXPECT_NE(Slot(session, 2)->GetChildByName(L"DropZone"), nullptr);
    EXPECT_EQ(Slot(session, 3)->GetChildByName(L"DropZone"), nullptr);
    XmlElement *song = session.mainProduct->Find(L"DVD_USER_AUDIO1", int(tok::outputRefId));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->GetName(), L"AudioRequirements");
}

TEST_F(ProductionSessionTest, AProductWithoutMusicLoads)
{
    WriteStyle("ZZZ-50-0001", "ZZZ-10-0001", MainProduct("ZZZ-10-0001", 40, ""));
    CProductionSession session;
    ASSERT_TRUE(session.SelectProductOption(L"Classic"));
    EXPECT_EQ(session.mainProduct->Find(L"PRODUCTION_MUSIC", int(tok::id)), nullptr);
    EXPECT_EQ(session.mainProduct->Find(L"DVD_USER_AUDIO1", int(tok::outputRefId)), nullptr);
}

TEST_F(ProductionSessionTest, DownloadRetriesUntilInstalledAndACancelStops)
{
    int calls = 0, questions = 0;
    bool busyDuringDownload = false;
    CProductionSession::SetStyleDownloader(
        [&](WindowHandle, const std::wstring &sku, const std::wstring &label) {
            ++calls;
            busyDuringDownload = true;
            EXPECT_EQ(sku, L"ZZZ-50-0002");
            EXPECT_EQ(label, L"Modern");
            if (calls < 3)
                return CProductionSession::DownloadResult::Failed;
            WriteStyle("ZZZ-50-0002", "ZZZ-10-0002", MainProduct("ZZZ-10-0002", 40, kMusic));
            return CProductionSession::DownloadResult::Installed;
        });
    CProductionSession session;
    session.SetRetryQuestion([&](WindowHandle, std::wstring_view id) {
        ++questions;
        EXPECT_EQ(id, L"MSG_STORYBOARD_CAB_FAILURE");
        return true;
    });
    EXPECT_TRUE(session.SelectProductOption(L"Modern"));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(questions, 2);
    EXPECT_TRUE(busyDuringDownload);
    EXPECT_EQ(session.busy.load(), 0);
    EXPECT_EQ(Value(session.mainProduct.get(), tok::sku), L"ZZZ-10-0002");

    // Installed: no download at all the next time.
    calls = 0;
    EXPECT_TRUE(session.DownloadStyle(L"ZZZ-50-0002", L"Modern"));
    EXPECT_EQ(calls, 0);

    // Cancelled: false, no question, not busy afterwards.
    CProductionSession::SetStyleDownloader(
        [&](WindowHandle, const std::wstring &, const std::wstring &) {
            ++calls;
            return CProductionSession::DownloadResult::Cancelled;
        });
    questions = 0;
    EXPECT_FALSE(session.DownloadStyle(L"ZZZ-50-0003", L"Other"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(session.busy.load(), 0);

    // Failed and no retry: true, so that the next step fails on the missing file.
    CProductionSession::SetStyleDownloader(
        [&](WindowHandle, const std::wstring &, const std::wstring &) {
            return CProductionSession::DownloadResult::Failed;
        });
    session.SetRetryQuestion([&](WindowHandle, std::wstring_view) { return false; });
    EXPECT_TRUE(session.DownloadStyle(L"ZZZ-50-0003", L"Other"));
}

TEST_F(ProductionSessionTest, AnotherStyleTakesOverPhotosTextsAndAddresses)
{
    WriteStyle("ZZZ-50-0002", "ZZZ-10-0002", MainProduct("ZZZ-10-0002", 40, kMusic));
    CProductionSession session;
    ASSERT_TRUE(session.SelectProductOption(L"Classic"));
    for (size_t n : {1, 2, 5}) {
        XmlElement *photo = Slot(session, n);
        photo->GetAttribute(int(tok::value), true)->SetValue(Format(L"\\photos\\%d.jpg", int(n)));
        photo->GetAttribute(int(tok::refId), true)->SetValue(Format(L"%03d", int(n)));
    }
    Slot(session, 2)->GetAttribute(int(tok::defaultValue), true)->SetValue(L"\\photos\\big.jpg");
    XmlElement *title = session.mainProduct->Find(L"DVD_TITLE", int(tok::outputRefId));
    title->GetAttribute(int(tok::value), true)->SetValue(L"Summer");
    title->GetAttribute(int(tok::refId), true)->SetValue(L"T1");
    session.contactInfo->GetAttribute(int(tok::firstName))->SetValue(L"Ann");

    ASSERT_TRUE(session.SelectProductOption(L"Modern"));
    EXPECT_EQ(Value(session.mainProduct.get(), tok::sku), L"ZZZ-10-0002");
    for (size_t n : {1, 2, 5}) {
        EXPECT_EQ(Value(Slot(session, n), tok::value), Format(L"\\photos\\%d.jpg", int(n)));
        EXPECT_EQ(Value(Slot(session, n), tok::refId), Format(L"%03d", int(n)));
    }
    EXPECT_EQ(Value(Slot(session, 2), tok::defaultValue), L"\\photos\\big.jpg");
    EXPECT_EQ(Value(Slot(session, 3), tok::value), L"<none>");
    XmlElement *newTitle = session.mainProduct->Find(L"DVD_TITLE", int(tok::outputRefId));
    EXPECT_EQ(Value(newTitle, tok::value), L"Summer");
    EXPECT_EQ(Value(newTitle, tok::refId), L"T1");

    // And back: every attribute once, never appended a second time.
    ASSERT_TRUE(session.SelectProductOption(L"Classic"));
    newTitle = session.mainProduct->Find(L"DVD_TITLE", int(tok::outputRefId));
    EXPECT_EQ(CountAttributes(newTitle, tok::refId), 1);
    EXPECT_EQ(CountAttributes(newTitle, tok::value), 1);
    EXPECT_EQ(CountAttributes(Slot(session, 2), tok::refId), 1);

    // The order elements belong to the new product and keep what the user typed.
    ASSERT_NE(session.contactInfo, nullptr);
    EXPECT_EQ(session.contactInfo->GetParent(), session.mainProduct.get());
    EXPECT_EQ(Value(session.contactInfo, tok::firstName), L"Ann");
    EXPECT_EQ(session.salesInfo->GetParent(), session.mainProduct.get());
    EXPECT_EQ(session.shippingInfo->GetParent(), session.mainProduct.get());
}

// What points into the main product (the add-photos page's zones and its preparation thread) is
// told before the product is replaced, while nothing of it has been read or moved yet, and again
// once the new product is laid out, while the old one still lives: it can let go of the old one
// before it is destroyed.
TEST_F(ProductionSessionTest, AReplacedProductLivesUntilTheWatchHasLetGoOfIt)
{
    WriteStyle("ZZZ-50-0002", "ZZZ-10-0002", MainProduct("ZZZ-10-0002", 40, kMusic));
    CProductionSession session;
    std::vector<std::wstring> told;
    QORBuildRequirements *old = nullptr;
    session.SetProductWatch(
        {[&] {
             old = session.mainProduct.get();
             told.push_back(L"releasing " + Value(old, tok::sku));
             // Nothing of it moved yet: the addresses are still its own.
             ASSERT_NE(session.contactInfo, nullptr);
             EXPECT_EQ(session.contactInfo->GetParent(), old);
         },
         [&] {
             told.push_back(L"replaced " + Value(session.mainProduct.get(), tok::sku));
             // The new product is laid out, and the old one is whole still.
             EXPECT_NE(Slot(session, 1)->GetChildByName(L"DropZone"), nullptr);
             ASSERT_NE(old, nullptr);
             EXPECT_EQ(Value(old, tok::sku), L"ZZZ-10-0001");
         }});
    // The first product replaces none; the same style chosen again replaces nothing.
    ASSERT_TRUE(session.SelectProductOption(L"Classic"));
    EXPECT_TRUE(told.empty());
    ASSERT_TRUE(session.SelectProductOption(L"Modern"));
    ASSERT_TRUE(session.SelectProductOption(L"Modern"));
    EXPECT_EQ(told, (std::vector<std::wstring>{L"releasing ZZZ-10-0001", L"replaced ZZZ-10-0002"}));
}

TEST_F(ProductionSessionTest, RestoredPhotosGoToTheSlotsTheirNamesGive)
{
    CProductionSession session;
    ASSERT_TRUE(session.SelectProductOption(L"Classic"));
    for (size_t n = 1; n <= 6; ++n)
        Slot(session, n)->GetAttribute(int(tok::value), true)->SetValue(Format(L"keep%d", int(n)));
    session.mainProduct->Find(L"DVD_TITLE", int(tok::outputRefId))
        ->GetAttribute(int(tok::value), true)
        ->SetValue(L"Old title");

    auto request = std::make_unique<QORBuildRequest>();
    request->AddAttribute(int(tok::refSku), L"ZZZ-50-0001");
    request->AddAttribute(int(tok::copies), L"3");
    auto add = [&](const wchar_t *name,
                   std::initializer_list<std::pair<unsigned, const wchar_t *>> attrs) {
        XmlElement *item = request->AddChild(name);
        for (const auto &[id, value] : attrs)
            item->AddAttribute(int(id), value);
    };
    add(L"ImageData", {{tok::src, L"\\old\\place\\003.jpg"}, {tok::highRes, L"\\hi\\3.jpg"}});
    add(L"ImageData", {{tok::src, L"007.jpg"}}); // no folder: the whole text is the name
    // A photo turned a quarter keeps its turn.
    add(L"ImageData", {{tok::src, L"\\old\\008.jpg"}});
    request->GetChildren().back()->AddChild(L"RotateEffect")->AddAttribute(int(tok::startX), L"90");
    add(L"ImageData", {{tok::value, L"a/../../../escape/012.jpg"}});
    add(L"ImageData", {{tok::src, L"\\old\\099.jpg"}}); // beyond the last of 40 slots
    add(L"ImageData", {{tok::src, L"\\old\\cover.jpg"}, {tok::refId, L"DVD_USER_PHOTO1"}});
    add(L"TextData", {{tok::refId, L"DVD_TITLE"}, {tok::caption, L"Our trip"}});
    // Each song into its own slot; one without its slot's name (older projects) into the first.
    add(L"AudioData", {{tok::refSku, L"QOR-20-0003"}, {tok::refId, L"DVD_USER_AUDIO2"}});
    add(L"AudioData", {{tok::refSku, L"QOR-20-0002"}});

    add(L"ContactInfo", {{tok::firstName, L"Bo"}, {tok::id, L"C"}});
    ASSERT_TRUE(session.RestoreProject(std::move(request)));

    const std::wstring folder = ExpandPath(GetWorkFolder()) + L"\\ZZZ-50-0001\\";
    EXPECT_EQ(Value(Slot(session, 3), tok::value), folder + L"003.jpg");
    EXPECT_EQ(Value(Slot(session, 3), tok::defaultValue), L"\\hi\\3.jpg");
    EXPECT_EQ(Value(Slot(session, 7), tok::value), folder + L"007.jpg");
    EXPECT_EQ(Value(Slot(session, 12), tok::value), folder + L"012.jpg");
    for (size_t n : {1, 2, 4, 5, 6})
        EXPECT_EQ(Value(Slot(session, n), tok::value), Format(L"keep%d", int(n))) << n;
    for (size_t n = 1; n <= 40; ++n)
        EXPECT_LE(CountAttributes(Slot(session, n), tok::value), 1) << n;
    EXPECT_EQ(Value(Slot(session, 40), tok::value), L"<none>");
    EXPECT_EQ(RefIdNumber(Value(Slot(session, 7), tok::refId)), 7);

    XmlElement *cover = session.mainProduct->Find(L"DVD_USER_PHOTO1", int(tok::outputRefId));
    EXPECT_EQ(Value(cover, tok::value), folder + L"cover.jpg");
    XmlElement *title = session.mainProduct->Find(L"DVD_TITLE", int(tok::outputRefId));
    EXPECT_EQ(Value(title, tok::value), L"Our trip");
    EXPECT_EQ(CountAttributes(title, tok::value), 1);
    XmlElement *song = session.mainProduct->Find(L"DVD_USER_AUDIO1", int(tok::outputRefId));
    EXPECT_EQ(Value(song, tok::value), L"QOR-20-0002");
    XmlElement *song2 = session.mainProduct->Find(L"DVD_USER_AUDIO2", int(tok::outputRefId));
    EXPECT_EQ(Value(song2, tok::value), L"QOR-20-0003");
    XmlElement *turn = Slot(session, 8)->GetChildByName(L"RotateEffect");
    ASSERT_NE(turn, nullptr);
    EXPECT_EQ(Value(turn, tok::startX), L"90");
    EXPECT_EQ(Value(session.mainProduct.get(), tok::copies), L"3");
    EXPECT_EQ(Value(session.contactInfo, tok::firstName), L"Bo");
    EXPECT_EQ(session.contactInfo->GetParent(), session.mainProduct.get());
    int contacts = 0;
    for (const auto &child : session.mainProduct->GetChildren())
        contacts += child->GetName() == L"ContactInfo";
    EXPECT_EQ(contacts, 1);
    EXPECT_EQ(Value(session.selectedOption, tok::refSku), L"ZZZ-50-0001");
}

TEST_F(ProductionSessionTest, ARestoreWithAnUnusableStyleIsDropped)
{
    CProductionSession session;
    for (const wchar_t *sku : {L"..\\..\\x", L"ZZZ-50-0009", L""}) {
        auto request = std::make_unique<QORBuildRequest>();
        if (*sku)
            request->AddAttribute(int(tok::refSku), sku);
        request->AddChild(L"ImageData")->AddAttribute(int(tok::src), L"001.jpg");
        EXPECT_FALSE(session.RestoreProject(std::move(request))) << ToUtf8(sku);
        EXPECT_EQ(session.mainProduct, nullptr);
    }
    // Offered nothing: nothing happens, and the call says so with true.
    session.SetProjectOffer([](WindowHandle) { return std::unique_ptr<QORBuildRequest>(); });
    EXPECT_TRUE(session.RestoreProject());
    EXPECT_EQ(session.mainProduct, nullptr);
}

TEST_F(ProductionSessionTest, SavesOnlyWithAPhotoAndRestoresWhatItSaved)
{
    CProductionSession session;
    ASSERT_TRUE(session.SelectProductOption(L"Classic"));
    // A photo that does not exist: nothing is saved.
    Slot(session, 1)->GetAttribute(int(tok::value), true)->SetValue(L"\\nowhere\\1.jpg");
    EXPECT_FALSE(session.SaveProject());
    EXPECT_TRUE(CProject::ListSaved(GetClientRoot()).empty());

    std::wstring photo = MakePhoto("beach.png", 400, 300);
    Slot(session, 2)->GetAttribute(int(tok::value), true)->SetValue(photo);
    session.mainProduct->Find(L"DVD_TITLE", int(tok::outputRefId))
        ->GetAttribute(int(tok::value), true)
        ->SetValue(L"Beach");
    session.contactInfo->GetAttribute(int(tok::city))->SetValue(L"Springfield");
    ASSERT_TRUE(session.SaveProject());
    std::vector<std::wstring> saved = CProject::ListSaved(GetClientRoot());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_NE(saved[0].find(L"Project.pname.cab"), std::wstring::npos) << ToUtf8(saved[0]);
    // The project names the style; the product keeps its own sku for the prices and the order.
    EXPECT_NE(Value(session.mainProduct.get(), tok::sku), L"ZZZ-50-0001");

    // The next run: offered, reloaded, put back.
    CProductionSession next;
    next.SetProjectOffer([](WindowHandle owner) {
        return OpenSavedProject(owner, [](WindowHandle, const std::wstring &) { return 0; });
    });
    EXPECT_TRUE(next.RestoreProject());
    ASSERT_NE(next.mainProduct, nullptr);
    const std::wstring restored = Value(Slot(next, 2), tok::value);
    EXPECT_TRUE(IsFile(restored)) << ToUtf8(restored);
    EXPECT_EQ(Value(next.mainProduct->Find(L"DVD_TITLE", int(tok::outputRefId)), tok::value),
              L"Beach");
    EXPECT_EQ(Value(next.contactInfo, tok::city), L"Springfield");
    // Kept until its successor is saved or its order sent.
    EXPECT_EQ(CProject::ListSaved(GetClientRoot()).size(), 1u);
    ASSERT_TRUE(next.SaveProject());
    EXPECT_EQ(CProject::ListSaved(GetClientRoot()).size(), 1u);
    EXPECT_TRUE(CProductionSession::ForgetSavedProject());
    EXPECT_TRUE(CProject::ListSaved(GetClientRoot()).empty());
}

namespace {

// The title of the project saved last, as the next run reads it back.
std::wstring SavedTitle()
{
    CProductionSession next;
    next.SetProjectOffer([](WindowHandle owner) {
        return OpenSavedProject(owner, [](WindowHandle, const std::wstring &) { return 0; });
    });
    if (!next.RestoreProject() || !next.mainProduct)
        return L"<no project>";
    return Value(next.mainProduct->Find(L"DVD_TITLE", int(tok::outputRefId)), tok::value);
}

void SetTitle(CProductionSession &session, const wchar_t *title)
{
    session.mainProduct->Find(L"DVD_TITLE", int(tok::outputRefId))
        ->GetAttribute(int(tok::value), true)
        ->SetValue(title);
}

} // namespace

// A page's save is a background save with the product as it stood when the page was
// left; the close's save, written before the program goes on, waits for it and then writes what
// the person did since.
TEST_F(ProductionSessionTest, ASaveBesideTheWindowKeepsTheProductAsItStoodAndTheCloseWaitsForIt)
{
    CProductionSession session;
    ASSERT_TRUE(session.SelectProductOption(L"Classic"));
    Slot(session, 1)->GetAttribute(int(tok::value), true)->SetValue(MakePhoto("a.png", 400, 300));
    SetTitle(session, L"Beach");
    HeldCabinetTool tool(dir.file("held"), ModelBinDir() / "cabarc");
    SetCabinetToolFolder(W(tool.Folder().string()));

    ASSERT_TRUE(session.SaveProjectInBackground());
    // The save stands from the moment it was asked, with the product copied then.
    EXPECT_TRUE(CProject::IsSaving());
    SetTitle(session, L"Dunes");
    ASSERT_TRUE(WaitUntil([&] { return tool.Started() == 1; }));
    tool.Release();
    CProject::WaitForSaves();
    EXPECT_EQ(SavedTitle(), L"Beach");

    tool.Hold();
    ASSERT_TRUE(session.SaveProjectInBackground());
    ASSERT_TRUE(WaitUntil([&] { return tool.Started() == 3; })); // the reload read one back
    SetTitle(session, L"Cliffs");
    // Let go from the messages this thread handles next: the close's save handles them while it
    // waits for the held one, or while its own cabinet is packed beside it (two saves overlap).
    PumpPendingMessages(); // this thread is the window's thread from here on
    ASSERT_TRUE(IsUiThread());
    bool released = false;
    PostToUiThread([&] {
        released = true;
        tool.Release();
    });
    EXPECT_TRUE(session.SaveProject());
    ASSERT_TRUE(PumpUntil([&] { return released; }));
    CProject::WaitForSaves();
    EXPECT_EQ(tool.Events(), "start end start end start end start end") << "two saves overlapped";
    EXPECT_EQ(SavedTitle(), L"Cliffs");
}

// Saved as the photos were placed, before all were prepared: the next run puts every photo back
// into its zone, a prepared one from the project, the others from their own files (which the
// preparation then prepares).
TEST_F(ProductionSessionTest, PlacementsSavedBeforeThePreparationComeBackIntoTheirZones)
{
    CProductionSession session;
    ASSERT_TRUE(session.SelectProductOption(L"Classic"));
    const std::wstring own1 = MakePhoto("first.png", 640, 480);
    const std::wstring own3 = MakePhoto("third.png", 640, 480);
    std::wstring work = ExpandPath(GetWorkFolder());
    while (!work.empty() && (work.back() == L'\\' || work.back() == L'/'))
        work.pop_back();
    work += L"\\" + Value(session.mainProduct.get(), tok::sku);
    CreateFolders(work + L"\\");
    std::wstring prepared = work + L"\\001.jpg";
    ASSERT_EQ(QORMediaServer::ImportImage(own1, prepared, 1024, 1024, false), 0);
    const struct
    {
        size_t slot;
        std::wstring value, own;
    } placed[] = {{1, prepared, own1}, {3, own3, own3}};
    for (const auto &p : placed) {
        XmlElement *slot = Slot(session, p.slot);
        ASSERT_NE(slot, nullptr);
        slot->GetAttribute(int(tok::refId), true)->SetValue(std::to_wstring(p.slot));
        slot->GetAttribute(int(tok::value), true)->SetValue(p.value);
        slot->GetAttribute(int(tok::defaultValue), true)->SetValue(p.own);
    }
    ASSERT_TRUE(session.SaveProject(CProject::Content::Placements));

    CProductionSession next;
    next.SetProjectOffer([](WindowHandle owner) {
        return OpenSavedProject(owner, [](WindowHandle, const std::wstring &) { return 0; });
    });
    EXPECT_TRUE(next.RestoreProject());
    ASSERT_NE(next.mainProduct, nullptr);
    // The prepared photo from the project; the third from its own file; the second zone empty.
    const std::wstring first = Value(Slot(next, 1), tok::value);
    EXPECT_TRUE(IsFile(first)) << ToUtf8(first);
    EXPECT_NE(first, own1);
    EXPECT_EQ(Value(Slot(next, 1), tok::defaultValue), own1);
    EXPECT_EQ(Value(Slot(next, 2), tok::value), L"<none>");
    EXPECT_EQ(Value(Slot(next, 3), tok::value), own3);
    EXPECT_EQ(Value(Slot(next, 3), tok::defaultValue), own3);
    EXPECT_TRUE(CProductionSession::ForgetSavedProject());
}

// The demo installation as the program finds it.
class ProductionSessionDemoTest : public MediaFixture
{
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        // The program's own folder is the demo's Bin, as the installer lays it out.
        SetSetting(Setting::InstallFolder, W((ModelSourceDir() / "demo").string()) + L"\\Bin");
        ASSERT_NO_FATAL_FAILURE(OpenDemoInstallation(demo, config));
    }

    std::wstring demo;
    XmlDocument config;
};

TEST_F(ProductionSessionDemoTest, TheDemoStyleBecomesCurrent)
{
    CProductionSession session;
    ASSERT_NE(session.selectedOption, nullptr);
    EXPECT_EQ(Value(session.selectedOption, tok::refSku), L"QOR-50-0001");
    const std::wstring label = Value(session.selectedOption, tok::label);
    ASSERT_TRUE(session.SelectProductOption(label));
    EXPECT_EQ(Value(session.mainProduct.get(), tok::sku), L"QOR-10-0001");
    EXPECT_EQ(Value(session.secondProduct.get(), tok::sku), L"QOR-11-0001");
    EXPECT_EQ(Value(session.thirdProduct.get(), tok::sku), L"QOR-13-0001");
    EXPECT_EQ(session.photoLimit, 40);
    XmlElement *photos = Photos(session);
    ASSERT_NE(photos, nullptr);
    ASSERT_EQ(photos->GetChildren().size(), 40u);
    for (const auto &photo : photos->GetChildren())
        EXPECT_NE(photo->GetChildByName(L"DropZone"), nullptr);
    EXPECT_NE(session.mainProduct->Find(L"DVD_USER_AUDIO1", int(tok::outputRefId)), nullptr);
    EXPECT_NE(session.contactInfo, nullptr);
    for (const auto &text : Reports())
        ADD_FAILURE() << ToUtf8(text);
}

namespace {

// A run that reloads the project saved last, as the next start does.
std::unique_ptr<CProductionSession> Reloaded()
{
    auto next = std::make_unique<CProductionSession>();
    next->SetProjectOffer([](WindowHandle owner) {
        return OpenSavedProject(owner, [](WindowHandle, const std::wstring &) { return 0; });
    });
    if (!next->RestoreProject() || !next->mainProduct)
        return nullptr;
    return next;
}

XmlElement *ByOutput(CProductionSession &session, const wchar_t *output)
{
    return session.mainProduct ? session.mainProduct->Find(output, int(tok::outputRefId)) : nullptr;
}

} // namespace

// Everything the person chose that the order carries comes back with the project saved as a page
// was left, with no close after it (the program killed): the copies of every product, the ship
// method, both addresses, the title, the cover, the songs and the photos.
TEST_F(ProductionSessionTest, EverythingTheOrderCarriesComesBackWithTheSavedProject)
{
    CProductionSession session;
    ASSERT_TRUE(session.SelectProductOption(L"Classic"));
    const std::wstring photo = MakePhoto("beach.png", 640, 480);
    struct Choice
    {
        const char *what;
        std::function<void(CProductionSession &)> choose;
        std::function<std::wstring(CProductionSession &)> read;
        std::wstring chosen;
    };
    auto attribute = [](std::function<XmlElement *(CProductionSession &)> element, unsigned id) {
        return [element, id](CProductionSession &s) { return Value(element(s), id); };
    };
    auto setter = [](std::function<XmlElement *(CProductionSession &)> element, unsigned id,
                     std::wstring value) {
        return [element, id, value](CProductionSession &s) {
            element(s)->GetAttribute(int(id), true)->SetValue(value);
        };
    };
    using Of = std::function<XmlElement *(CProductionSession &)>;
    const Of movie = [](CProductionSession &s) { return s.mainProduct.get(); };
    const Of book = [](CProductionSession &s) { return s.secondProduct.get(); };
    const Of poster = [](CProductionSession &s) { return s.thirdProduct.get(); };
    const Of sales = [](CProductionSession &s) { return s.salesInfo; };
    const Of shipping = [](CProductionSession &s) { return s.shippingInfo; };
    const Of billing = [](CProductionSession &s) { return s.contactInfo; };
    const Of title = [](CProductionSession &s) { return ByOutput(s, L"DVD_TITLE"); };
    const Of song1 = [](CProductionSession &s) { return ByOutput(s, L"DVD_USER_AUDIO1"); };
    const Of song2 = [](CProductionSession &s) { return ByOutput(s, L"DVD_USER_AUDIO2"); };
    std::vector<Choice> choices = {
        {"DVD copies", setter(movie, tok::copies, L"2"), attribute(movie, tok::copies), L"2"},
        {"photobook copies", setter(book, tok::copies, L"1"), attribute(book, tok::copies), L"1"},
        {"poster copies", setter(poster, tok::copies, L"3"), attribute(poster, tok::copies), L"3"},
        {"ship method", setter(sales, tok::shippingMethod, L"2DAY"),
         attribute(sales, tok::shippingMethod), L"2DAY"},
        {"ship to", setter(shipping, tok::firstName, L"Ann"), attribute(shipping, tok::firstName),
         L"Ann"},
        {"ship city", setter(shipping, tok::city, L"Provo"), attribute(shipping, tok::city),
         L"Provo"},
        {"ship ZIP", setter(shipping, tok::postalCode, L"84601"),
         attribute(shipping, tok::postalCode), L"84601"},
        {"e-mail", setter(shipping, tok::email, L"ann@example.com"),
         attribute(shipping, tok::email), L"ann@example.com"},
        {"phone", setter(shipping, tok::phone, L"8015550100"), attribute(shipping, tok::phone),
         L"8015550100"},
        {"billing name", setter(billing, tok::lastName, L"Lindqvist"),
         attribute(billing, tok::lastName), L"Lindqvist"},
        {"billing city", setter(billing, tok::city, L"Orem"), attribute(billing, tok::city),
         L"Orem"},
        {"title", setter(title, tok::value, L"Beach"), attribute(title, tok::value), L"Beach"},
        {"first song", setter(song1, tok::value, L"QOR-20-0002"), attribute(song1, tok::value),
         L"QOR-20-0002"},
        {"second song", setter(song2, tok::value, L"QOR-20-0003"), attribute(song2, tok::value),
         L"QOR-20-0003"},
    };
    Slot(session, 2)->GetAttribute(int(tok::refId), true)->SetValue(L"2");
    Slot(session, 2)->GetAttribute(int(tok::value), true)->SetValue(photo);
    XmlElement *cover = ByOutput(session, L"DVD_USER_PHOTO1");
    ASSERT_NE(cover, nullptr);
    cover->GetAttribute(int(tok::value), true)->SetValue(photo);
    cover->GetAttribute(int(tok::refId), true)->SetValue(L"2");
    for (const Choice &choice : choices) {
        SCOPED_TRACE(choice.what);
        choice.choose(session);
        ASSERT_EQ(choice.read(session), choice.chosen);
    }

    // Saved as a page is left; the program then ends without a close.
    ASSERT_TRUE(session.SaveProjectInBackground());
    CProject::WaitForSaves();
    std::unique_ptr<CProductionSession> next = Reloaded();
    ASSERT_NE(next, nullptr);
    for (const Choice &choice : choices)
        EXPECT_EQ(choice.read(*next), choice.chosen) << choice.what;
    EXPECT_TRUE(IsFile(Value(Slot(*next, 2), tok::value))) << "the photo";
    const std::wstring restoredCover = Value(ByOutput(*next, L"DVD_USER_PHOTO1"), tok::value);
    EXPECT_TRUE(IsFile(restoredCover)) << ToUtf8(restoredCover);
    EXPECT_EQ(restoredCover, Value(Slot(*next, 2), tok::value)) << "the cover is the zone's photo";
    // The list of copies is the saved project's own: the order's sales information has none.
    EXPECT_EQ(next->salesInfo->GetChildByName(L"SalesItems"), nullptr);
    EXPECT_EQ(next->salesInfo->GetParent(), next->mainProduct.get());

    // A project saved before the copies of the book and the poster went with it: they stay
    // unchosen.
    next.reset();
    auto older = std::make_unique<QORBuildRequest>();
    older->AddAttribute(int(tok::refSku), L"ZZZ-50-0001");
    older->AddAttribute(int(tok::copies), L"2");
    older->AddChild(L"SalesInfo")->AddAttribute(int(tok::shippingMethod), L"2DAY");
    CProductionSession old;
    ASSERT_TRUE(old.RestoreProject(std::move(older)));
    EXPECT_EQ(Value(old.mainProduct.get(), tok::copies), L"2");
    EXPECT_EQ(Value(old.secondProduct.get(), tok::copies), L"<none>");
    EXPECT_EQ(Value(old.thirdProduct.get(), tok::copies), L"<none>");
    EXPECT_EQ(Value(old.salesInfo, tok::shippingMethod), L"2DAY");
    EXPECT_TRUE(CProductionSession::ForgetSavedProject());
}

// A style that has no photobook but a poster: the poster's copies come back as the poster's, and
// the style that has both gets back each its own, from the same kind of save.
TEST_F(ProductionSessionTest, ACopiesListWithAProductMissingKeepsEachProductsPlace)
{
    const std::string root = "QORMediaServer/";
    WriteFileAt(root + "ZZZ-50-0003/BuildRequirements.xml",
                "<BuildRequirements sku=\"ZZZ-50-0003\" label=\"Style\"/>");
    WriteFileAt(root + "ZZZ-50-0003/BuildAssembly.xml",
                "<BuildResource sku=\"ZZZ-50-0003\"><BuildResource sku=\"ZZZ-10-0001\"/>"
                "<BuildResource sku=\"ZZZ-13-0001\"/></BuildResource>");
    SetMatrix("<ProductMatrix>"
              "<ProductOption refSku=\"ZZZ-50-0001\" label=\"Classic\" use=\"default\"/>"
              "<ProductOption refSku=\"ZZZ-50-0003\" label=\"Posters\"/>"
              "</ProductMatrix>");
    const std::wstring photo = MakePhoto("beach.png", 640, 480);
    struct Case
    {
        const wchar_t *option;
        const wchar_t *book;   // copies chosen, or nullptr: the style has none
        const wchar_t *poster;
    };
    for (const Case &c : {Case{L"Posters", nullptr, L"3"}, Case{L"Classic", L"4", L"7"},
                          Case{L"Classic", L"0", L"2"}}) {
        SCOPED_TRACE(ToUtf8(c.option));
        CProductionSession session;
        ASSERT_TRUE(session.SelectProductOption(c.option));
        ASSERT_EQ(session.secondProduct != nullptr, c.book != nullptr);
        ASSERT_NE(session.thirdProduct, nullptr);
        Slot(session, 2)->GetAttribute(int(tok::refId), true)->SetValue(L"2");
        Slot(session, 2)->GetAttribute(int(tok::value), true)->SetValue(photo);
        if (c.book)
            session.secondProduct->GetAttribute(int(tok::copies), true)->SetValue(c.book);
        session.thirdProduct->GetAttribute(int(tok::copies), true)->SetValue(c.poster);
        ASSERT_TRUE(session.SaveProjectInBackground());
        CProject::WaitForSaves();

        std::unique_ptr<CProductionSession> next = Reloaded();
        ASSERT_NE(next, nullptr);
        ASSERT_NE(next->thirdProduct, nullptr);
        EXPECT_EQ(Value(next->thirdProduct.get(), tok::copies), c.poster) << "the poster";
        if (c.book)
            EXPECT_EQ(Value(next->secondProduct.get(), tok::copies), c.book) << "the book";
        else
            EXPECT_EQ(next->secondProduct, nullptr);
        next.reset();
        EXPECT_TRUE(CProductionSession::ForgetSavedProject());
    }
}

// The copies a saved project lists come back only as choices the cross-sell page offers (0 to
// 10); any other count (a damaged or edited project) leaves that product unchosen rather than
// ordering it. A sales information saved only to carry the copies leaves the session's own (its
// ship method and prices) as it was.
TEST_F(ProductionSessionTest, SavedCopiesComeBackOnlyAsThePageOffersThem)
{
    struct Case
    {
        const wchar_t *listed;   // the book's and the poster's copies, as saved
        const wchar_t *restored; // what each product then holds
    };
    const Case cases[] = {
        {L"0", L"0"},
        {L"1", L"1"},
        {L"10", L"10"},
        {L"11", L"<none>"},
        {L"99", L"<none>"},
        {L"-1", L"<none>"},
        {L"2147483648", L"<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ToUtf8(c.listed));
        CProductionSession session;
        ASSERT_TRUE(session.SelectProductOption(L"Classic"));
        session.salesInfo->GetAttribute(int(tok::shippingMethod), true)->SetValue(L"2DAY");

        auto request = std::make_unique<QORBuildRequest>();
        request->AddAttribute(int(tok::refSku), L"ZZZ-50-0001");
        request->AddAttribute(int(tok::copies), L"2");
        XmlElement *items = request->AddChild(L"SalesInfo")->AddChild(L"SalesItems");
        for (const wchar_t *sku : {L"ZZZ-10-0001", L"ZZZ-11-0001", L"ZZZ-13-0001"}) {
            XmlElement *item = items->AddChild(L"SalesItem");
            item->AddAttribute(int(tok::sku), sku);
            item->AddAttribute(int(tok::copies), c.listed);
        }
        ASSERT_TRUE(session.RestoreProject(std::move(request)));
        EXPECT_EQ(Value(session.mainProduct.get(), tok::copies), L"2");
        EXPECT_EQ(Value(session.secondProduct.get(), tok::copies), c.restored) << "the book";
        EXPECT_EQ(Value(session.thirdProduct.get(), tok::copies), c.restored) << "the poster";
        ASSERT_NE(session.salesInfo, nullptr);
        EXPECT_EQ(session.salesInfo->GetParent(), session.mainProduct.get());
        EXPECT_EQ(Value(session.salesInfo, tok::shippingMethod), L"2DAY");
        EXPECT_EQ(Value(session.salesInfo, tok::unitPrice), L"0.00");
        int sales = 0;
        for (const auto &child : session.mainProduct->GetChildren())
            sales += child->GetName() == L"SalesInfo";
        EXPECT_EQ(sales, 1);
    }
}

// Before the card is charged the saved project is made the product as it stands: written when it
// differs from the project written last (a page's save that failed, a change made since), left
// alone when it holds exactly that. When it cannot be written the caller learns why in the
// person's words, and nothing is told here.
TEST_F(ProductionSessionTest, ThePaymentsSaveIsTheProductAsItStands)
{
    CProductionSession session;
    ASSERT_TRUE(session.SelectProductOption(L"Classic"));
    std::wstring why;
    // Nothing to save yet: nothing to lose either.
    EXPECT_TRUE(session.SaveProjectAsItStands(&why));
    EXPECT_TRUE(CProject::ListSaved(GetClientRoot()).empty());

    Slot(session, 1)->GetAttribute(int(tok::value), true)->SetValue(MakePhoto("a.png", 400, 300));
    SetTitle(session, L"Beach");
    ASSERT_TRUE(session.SaveProjectInBackground());
    CProject::WaitForSaves();
    HeldCabinetTool tool(dir.file("held"), ModelBinDir() / "cabarc");
    tool.Release();
    SetCabinetToolFolder(W(tool.Folder().string()));
    // Saved as it stands already: not written again.
    EXPECT_TRUE(session.SaveProjectAsItStands(&why));
    EXPECT_EQ(tool.Started(), 0u);

    // The page's save of a new title fails (the archiver cannot write): the person was told
    // once; the payment's save then writes the title as it stands.
    const std::filesystem::path failing = dir.file("failing");
    std::filesystem::create_directories(failing);
    std::ofstream(failing / "cabarc") << "#!/bin/sh\necho \"ERROR: no room\"\nexit 1\n";
    std::filesystem::permissions(failing / "cabarc", std::filesystem::perms::owner_all);
    SetCabinetToolFolder(W(failing.string()));
    SetTitle(session, L"Dunes");
    ASSERT_TRUE(session.SaveProjectInBackground());
    CProject::WaitForSaves();
    EXPECT_EQ(boxes.boxes().size(), 1u);
    // Still failing: false, with why, and no second box.
    EXPECT_FALSE(session.SaveProjectAsItStands(&why));
    EXPECT_NE(why.find(L"Your work could not be saved"), std::wstring::npos) << ToUtf8(why);
    EXPECT_EQ(boxes.boxes().size(), 1u);
    boxes.clear();
    // Room again: written now, as it stands.
    SetCabinetToolFolder(W(tool.Folder().string()));
    EXPECT_TRUE(session.SaveProjectAsItStands(&why));
    EXPECT_EQ(tool.Started(), 1u);
    EXPECT_EQ(SavedTitle(), L"Dunes"); // (its reload unpacks with the archiver too)
    // A change made on the page the payment is made from is in it too.
    session.salesInfo->GetAttribute(int(tok::shippingMethod), true)->SetValue(L"NEXTDAY");
    const size_t runs = tool.Started();
    EXPECT_TRUE(session.SaveProjectAsItStands(&why));
    EXPECT_EQ(tool.Started(), runs + 1);
    std::unique_ptr<CProductionSession> next = Reloaded();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Value(next->salesInfo, tok::shippingMethod), L"NEXTDAY");
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(CProductionSession::ForgetSavedProject());
}

// The page saves beside a running preparation: the preparation writes the photos' values (under
// the product's lock) while the window asks for saves, and the copies of the book and the poster
// change meanwhile (under theirs). Each save reads the products under their locks, so the thread
// checker finds nothing, and the last save holds every photo and the copies chosen last.
TEST_F(ProductionSessionTest, SavesBesideARunningPreparationReadTheProductUnderItsLock)
{
    CProductionSession session;
    ASSERT_TRUE(session.SelectProductOption(L"Classic"));
    constexpr size_t kPhotos = 8;
    for (size_t n = 1; n <= kPhotos; ++n) {
        XmlElement *slot = Slot(session, n);
        const std::wstring own = MakePhoto(FormatNarrow("own%zu.png", n), 1200, 900);
        slot->GetAttribute(int(tok::refId), true)->SetValue(std::to_wstring(n));
        slot->GetAttribute(int(tok::value), true)->SetValue(own);
        slot->GetAttribute(int(tok::defaultValue), true)->SetValue(own);
    }
    const std::wstring sku = Value(session.mainProduct.get(), tok::sku);
    std::atomic<bool> prepared{false};
    std::thread preparation([&] {
        session.mainProduct->PrepareWorkFolder(sku, gather::Prepare);
        prepared = true;
    });
    auto choose = [&](QORBuildRequirements &product, int copies) {
        std::scoped_lock lock(product.TreeMutex());
        product.GetAttribute(int(tok::copies), true)->SetValue(std::to_wstring(copies));
    };
    std::thread chooser([&] {
        for (int n = 0; !prepared.load(); n = (n + 1) % 11) {
            choose(*session.secondProduct, n);
            choose(*session.thirdProduct, 10 - n);
        }
    });
    int asked = 0;
    while (!prepared.load()) {
        EXPECT_TRUE(session.SaveProjectInBackground(CProject::Content::Placements));
        ++asked;
        CProject::WaitForSaves();
    }
    preparation.join();
    chooser.join();
    EXPECT_GE(asked, 1);
    choose(*session.secondProduct, 2);
    choose(*session.thirdProduct, 3);
    ASSERT_TRUE(session.SaveProjectInBackground(CProject::Content::Placements));
    CProject::WaitForSaves();
    EXPECT_TRUE(boxes.boxes().empty());

    std::unique_ptr<CProductionSession> next = Reloaded();
    ASSERT_NE(next, nullptr);
    for (size_t n = 1; n <= kPhotos; ++n)
        EXPECT_TRUE(IsFile(Value(Slot(*next, n), tok::value))) << "photo " << n;
    EXPECT_EQ(Value(next->secondProduct.get(), tok::copies), L"2");
    EXPECT_EQ(Value(next->thirdProduct.get(), tok::copies), L"3");
    EXPECT_TRUE(CProductionSession::ForgetSavedProject());
}

// Every choice a saved project brings back is one its page offers: the movie's copies 1 to 10
// (the cross-sell page's list), a ship method of the shipping matrix. Any other value (a damaged
// or edited project) becomes the page's first choice, or the ship method the session held, and
// the request for prices carries that, never the saved text: "1000000" never reaches a service.
TEST_F(ProductionSessionTest, RestoredChoicesAreThoseThePagesOffer)
{
    auto shipping = ParseXml(dir, "shipping.xml",
                             "<ShippingMatrix><ShippingOption id=\"GROUND\" label=\"Ground\"/>"
                             "<ShippingOption id=\"2DAY\" label=\"Second day\"/></ShippingMatrix>");
    ASSERT_NE(shipping, nullptr);
    db().ShippingMatrix = shipping.get();
    struct Forget
    {
        QORDatabase &database;
        ~Forget() { database.ShippingMatrix = nullptr; }
    } forget{db()};
    struct Case
    {
        const wchar_t *copies;     // the movie's copies as saved
        const wchar_t *shipMethod; // the ship method as saved
        const wchar_t *copiesHeld;
        const wchar_t *methodHeld;
    };
    const Case cases[] = {
        {L"4", L"2DAY", L"4", L"2DAY"},
        {L"1", L"2day", L"1", L"2DAY"},
        {L"10", L"GROUND", L"10", L"GROUND"},
        {L"0", L"OVERNIGHT", L"1", L"GROUND"},
        {L"11", L"", L"1", L"GROUND"},
        {L"-1", L"2DAY\" x=\"", L"1", L"GROUND"},
        {L"1000000", L"2DAY", L"1", L"2DAY"},
        {L"2147483648", L"2DAY", L"1", L"2DAY"},
        {L"4294967300", L"2DAY", L"1", L"2DAY"},
        {L"+3", L"2DAY", L"1", L"2DAY"},
        {L"3x", L"2DAY", L"1", L"2DAY"},
        {L"", L"2DAY", L"1", L"2DAY"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ToUtf8(c.copies) + " / " + ToUtf8(c.shipMethod));
        CProductionSession session;
        ASSERT_TRUE(session.SelectProductOption(L"Classic"));
        auto request = std::make_unique<QORBuildRequest>();
        request->AddAttribute(int(tok::refSku), L"ZZZ-50-0001");
        request->AddAttribute(int(tok::copies), c.copies);
        request->AddChild(L"SalesInfo")->AddAttribute(int(tok::shippingMethod), c.shipMethod);
        ASSERT_TRUE(session.RestoreProject(std::move(request)));
        EXPECT_EQ(Value(session.mainProduct.get(), tok::copies), c.copiesHeld);
        EXPECT_EQ(Value(session.salesInfo, tok::shippingMethod), c.methodHeld);

        // What the price request carries is what is held.
        const std::wstring asked = MakeCalculateSaleRequest(OrderElementsOf(session), false, false);
        EXPECT_NE(asked.find(Format(L"<SalesItem sku=\"ZZZ-10-0001\" copies=\"%s\" />",
                                    std::wstring(c.copiesHeld))),
                  std::wstring::npos)
            << ToUtf8(asked);
        EXPECT_NE(asked.find(Format(L"shipMethod=\"%s\"", std::wstring(c.methodHeld))),
                  std::wstring::npos)
            << ToUtf8(asked);
    }
}
