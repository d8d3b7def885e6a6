// A save takes each photo prepared already in the form and size the project holds as it is, and
// converts every other; a reload gives back what the person placed.

#include "tests/model/MediaFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/CProject.h"
#include "model/QORBuildRequest.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/imaging/EncodedForm.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/imaging/ImageMetadata.h"

#include <cstring>
#include <functional>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// A picture with a gradient; with alpha, its left half is transparent and the rest opaque.
std::unique_ptr<Image> Picture(int width, int height, PixelFormat format)
{
    auto image = Image::Create(width, height, format);
    if (format == PixelFormat::Indexed8) {
        std::vector<uint32_t> greys;
        for (uint32_t g = 0; g < 256; ++g)
            greys.push_back(0xFF000000u | g << 16 | g << 8 | g);
        image->setPalette(greys);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image->scanLine(y)[x] = uint8_t((x + y) * 255 / (width + height));
        return image;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t alpha = format == PixelFormat::Bgra32 && x < width / 2 ? 0u : 0xFFu;
            image->setPixel(x, y, alpha << 24 | uint32_t(x * 255 / width) << 16 |
                                      uint32_t(y * 255 / height) << 8 | 0x40u);
        }
    return image;
}

std::vector<uint8_t> Bytes(const std::string &text)
{
    return {text.begin(), text.end()};
}

bool InEncodedForm(const std::string &bytes)
{
    EncodedForm form;
    return ReadEncodedForm(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), form);
}

} // namespace

class SavePreparedTest : public MediaFixture
{
protected:
    std::wstring User() const { return dir.systemPath() + L"\\Client"; }
    std::wstring Projects() const { return User() + L"\\Projects"; }

    // A picture written by the program's own encoder; returns its system path.
    std::wstring Write(const std::string &name, const Image &image)
    {
        std::filesystem::create_directories(dir.file(name).parent_path());
        const std::wstring path = dir.systemPath() + L"\\" + W(name);
        EXPECT_EQ(QORMediaServer::SaveBitmapFile(&image, path), 0);
        return path;
    }
    // Our JPEG of the picture with an EXIF block as a camera writes it.
    std::wstring WriteWithExif(const std::string &name, const Image &image,
                               const ImageMetadata &metadata)
    {
        std::vector<uint8_t> jpeg, out;
        EXPECT_EQ(EncodeImageData(image, kMimeJpeg, 85, jpeg), ImageStatus::Ok);
        EXPECT_TRUE(WriteImageMetadata(jpeg, metadata, out));
        WriteFile(dir.file(name), std::string(out.begin(), out.end()));
        return dir.systemPath() + L"\\" + W(name);
    }
};

// Each kind of photo a project holds, prepared or not: those in the form and size a save writes
// come back byte for byte; the others are converted as before, each into what the project needs,
// and a photo with a transparent part is put on white.
TEST_F(SavePreparedTest, PreparedPhotosThatFitAreTakenAsTheyAreAndTheOthersConverted)
{
    const std::string work = "Client/Temp/QOR-10-0001/";
    const std::wstring own = MakePhoto("own.png", 1600, 1200);
    struct Case
    {
        const char *what;
        std::function<std::wstring()> make; // the photo's current file
        bool ownFile;                       // the person's own file, not prepared yet
        const char *saved;                  // its name in the project
        bool sameBytes;
        int width, height;
        bool clear; // with a transparent part, which the project holds on white
    };
    const std::vector<Case> cases = {
        {"a prepared colour photo", [&] { return Write(work + "001.jpg", *Picture(800, 600, PixelFormat::Bgr24)); },
         false, "001.jpg", true, 800, 600, false},
        {"a prepared grey photo", [&] { return Write(work + "002.jpg", *Picture(640, 480, PixelFormat::Indexed8)); },
         false, "002.jpg", true, 640, 480, false},
        {"a small prepared photo", [&] { return Write(work + "003.jpg", *Picture(200, 150, PixelFormat::Bgr24)); },
         false, "003.jpg", true, 200, 150, false},
        {"a prepared photo with transparency",
         [&] { return Write(work + "004.png", *Picture(600, 400, PixelFormat::Bgra32)); }, false,
         "004.png", false, 600, 400, true},
        {"a photo prepared larger (the cover)",
         [&] { return Write(work + "005.jpg", *Picture(2048, 1536, PixelFormat::Bgr24)); }, false,
         "005.jpg", false, 1024, 768, false},
        {"a larger photo with transparency",
         [&] { return Write(work + "006.png", *Picture(1600, 1200, PixelFormat::Bgra32)); }, false,
         "006.png", false, 1024, 768, true},
        {"a photo its camera turned",
         [&] {
             ImageMetadata turned;
             turned.orientation = 6;
             return WriteWithExif(work + "007.jpg", *Picture(800, 600, PixelFormat::Bgr24), turned);
         },
         false, "007.jpg", false, 600, 800, false},
        {"a camera's original", [&] {
             ImageMetadata camera;
             camera.title = L"Beach";
             return WriteWithExif("camera.jpg", *Picture(800, 600, PixelFormat::Bgr24), camera);
         },
         true, "008.jpg", false, 800, 600, false},
        {"a PNG of the person's", [&] { return Write("mine.png", *Picture(640, 480, PixelFormat::Bgr24)); },
         true, "009.jpg", false, 640, 480, false},
        {"a prepared photo exactly the box's size",
         [&] { return Write(work + "010.jpg", *Picture(1024, 768, PixelFormat::Bgr24)); }, false,
         "010.jpg", true, 1024, 768, false},
        {"a prepared photo with transparency exactly the box's height",
         [&] { return Write(work + "011.png", *Picture(700, 768, PixelFormat::Bgra32)); }, false,
         "011.png", false, 700, 768, true},
        {"a prepared photo a pixel wider than the box",
         [&] { return Write(work + "012.jpg", *Picture(1025, 700, PixelFormat::Bgr24)); }, false,
         "012.jpg", false, 1024, 699, false},
    };

    std::string body;
    std::vector<std::string> before;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::wstring file = cases[i].make();
        before.push_back(ReadFile(std::filesystem::path(ResolveNativePath(file))));
        ASSERT_FALSE(before.back().empty()) << cases[i].what;
        body += FormatNarrow("<ImageRequirements refId=\"%d\" value=\"%s\" defaultValue=\"%s\"/>",
                       int(i + 1), ToUtf8(file), ToUtf8(cases[i].ownFile ? file : own));
    }
    // What the prepared photos show, decoded before the reload empties the work folder.
    std::vector<std::unique_ptr<Image>> shown;
    for (const Case &c : cases)
        shown.push_back(c.sameBytes ? QORMediaServer::LoadBitmap(
                                          dir.systemPath() + L"\\" + W(work + c.saved))
                                    : nullptr);
    auto xml = ParseXml(dir, "req.xml",
                        "<BuildRequirements sku=\"QOR-10-0001\" copies=\"1\">" + body +
                            "</BuildRequirements>");
    ASSERT_NE(xml, nullptr);
    CProject project(*xml);
    ASSERT_TRUE(project.Save(L"Project.pname", User()));
    EXPECT_TRUE(Reports().empty());

    ASSERT_NE(CProject::Load(Projects() + L"\\Project.pname.cab"), nullptr);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const std::filesystem::path file = dir.file(work + c.saved);
        ASSERT_TRUE(std::filesystem::exists(file));
        const std::string after = ReadFile(file);
        EXPECT_EQ(after == before[i], c.sameBytes);
        // Whatever it came from, the project holds a photo in the form a save writes: no
        // camera's block, no orientation left to apply.
        EXPECT_TRUE(InEncodedForm(after));
        auto image = QORMediaServer::LoadBitmap(dir.systemPath() + L"\\" + W(work + c.saved));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
        // Every photo the project holds is opaque: a transparent part is on white, as it prints.
        EXPECT_EQ(image->pixel(2, 2) >> 24, 0xFFu);
        EXPECT_EQ(image->pixel(image->width() - 3, 2) >> 24, 0xFFu);
        if (c.clear)
            EXPECT_EQ(image->pixel(2, 2), 0xFFFFFFFFu);
        else
            EXPECT_NE(image->pixel(2, 2), 0xFFFFFFFFu);
        if (shown[i]) {
            ASSERT_EQ(shown[i]->byteCount(), image->byteCount());
            EXPECT_EQ(std::memcmp(shown[i]->bits(), image->bits(), image->byteCount()), 0)
                << "the reload shows other pixels than were prepared";
        }
    }
}

// The gathering that takes a prepared photo as it is answers as a conversion would: a small one
// is marked small, unless the person acknowledged it.
TEST_F(SavePreparedTest, APhotoTakenAsItIsIsMarkedSmallAsAConversionWouldMarkIt)
{
    const std::wstring small = Write("Client/Temp/Other/001.jpg", *Picture(200, 150, PixelFormat::Bgr24));
    const std::string bytes = ReadFile(dir.file("Client/Temp/Other/001.jpg"));
    ASSERT_TRUE(InEncodedForm(bytes));
    for (bool acknowledged : {false, true}) {
        SCOPED_TRACE(acknowledged);
        auto xml = ParseXml(dir, "req.xml",
                            "<BuildRequirements sku=\"QOR-10-0001\"><ImageRequirements refId=\"4\""
                            " value=\"" + ToUtf8(small) + "\"/></BuildRequirements>");
        ASSERT_NE(xml, nullptr);
        QORBuildRequirements requirements(*xml);
        XmlElement *slot = requirements.GetChildren()[0].get();
        if (acknowledged)
            slot->SetFlags(reqflag::LowResolutionAcknowledged);
        XmlAttribute *media = requirements.GatherRequirementMedia(slot, L"QOR-10-0001", gather::Prepare);
        ASSERT_NE(media, nullptr);
        EXPECT_EQ(media->GetValue(), Work() + L"\\QOR-10-0001\\004.jpg");
        EXPECT_TRUE(ReadFile(dir.file("Client/Temp/QOR-10-0001/004.jpg")) == bytes);
        EXPECT_EQ((slot->GetFlags() & reqflag::LowResolution) != 0, !acknowledged);
        EXPECT_EQ(slot->GetFlags() & reqflag::GatherFailed, 0u);
        // The second round takes it over the copy the first made.
    }
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.file("Client/Temp/QOR-10-0001")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"004.jpg"}) << "a second name was left beside the photo";
}
