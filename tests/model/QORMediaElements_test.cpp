// The media elements: loading their files, the checks before a preview, the text a text slot
// shows, and the export of the user's files into an order.

#include "tests/model/ElementFixture.h"

#include "framework/app/PathRoots.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORAudioElement.h"
#include "model/QORImageElement.h"
#include "model/QORMediaElement.h"
#include "model/QORTextElement.h"
#include "model/QORVideoElement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/imaging/ImageMetadata.h"
#include "render/CRenderEngine.h"

#include <filesystem>

using namespace zenolo;
using namespace zenolo::test;

class MediaElementsTest : public ElementFixture
{
};

// Create picks the element kind from the file it is given, and a .png comes back as an image
// element. Expand(false) returns 1 here after loading the file, which fills in the size and a
// current thumbnail.
TEST_F(MediaElementsTest, ImageLoadReadsSizeAndThumbnail)
{
    const std::wstring photo = MakePhoto("beach.png", 320, 200);
    auto image = QORElement::Create(photo);
    ASSERT_EQ(image->GetTypeCode(), ecode::Image);
    EXPECT_EQ(image->Expand(false), 1);
    auto *element = static_cast<QORImageElement *>(image.get());
    EXPECT_EQ(element->GetWidth(), 320);
    EXPECT_EQ(element->GetHeight(), 200);
    EXPECT_NE(element->GetCachedThumbnail(), nullptr);
    EXPECT_FALSE(element->HasFlags(eflag::ThumbnailStale));
    // The thumbnail is read from the photo itself. The output path puts the same file name under
    // an Images folder inside the test folder.
    EXPECT_EQ(element->GetThumbnailPath(), photo);
    EXPECT_EQ(element->GetOutputPath(true, true), dir.systemPath() + L"\\Images\\beach.png");
    // A file that does not exist makes Load return 0, not 1.
    QORImageElement missing(dir.systemPath() + L"\\none.png");
    EXPECT_EQ(missing.Load(), 0);
}

TEST_F(MediaElementsTest, APhotosTitleAndUprightSizeComeFromItsFile)
{
    // A portrait from a phone: stored 320 x 200 on its side, with the tag that turns it upright,
    // and the title its owner gave it.
    auto stored = Image::Create(320, 200, PixelFormat::Bgr24);
    std::vector<uint8_t> jpeg, tagged;
    ASSERT_EQ(EncodeImageData(*stored, kMimeJpeg, 90, jpeg), ImageStatus::Ok);
    ImageMetadata metadata;
    metadata.orientation = 6;
    // The title mixes accented text with a character beyond the 16-bit range, so the metadata
    // round trip is checked for both kinds.
    metadata.title = L"Strand bei Nacht \u263e \U0001D11E";
    ASSERT_TRUE(WriteImageMetadata(jpeg, metadata, tagged));
    const std::wstring photo = dir.systemPath() + L"\\night.jpg";
    // The tagged bytes are written as the photo, so Load must read both the orientation and the
    // title from the file.
    ASSERT_TRUE(WriteFileReplacing(ToNativePath(photo), tagged.data(), tagged.size()));
    QORImageElement element(photo);
    EXPECT_EQ(element.Load(), 1);
    EXPECT_EQ(element.GetAttributeText(tok::title), metadata.title);
    // The upright size swaps the stored sides: stored 320 x 200 is read back as width 200 and
    // height 320.
    EXPECT_EQ(element.GetWidth(), 200);
    EXPECT_EQ(element.GetHeight(), 320);
    // A photo without a title keeps the element's own.
    const std::wstring plain = MakePhoto("plain.png", 32, 20);
    QORImageElement named(plain);
    named.SetAttributeValue(tok::title, L"Given");
    // Loading a photo that has no title leaves the title already set on the element unchanged.
    EXPECT_EQ(named.Load(), 1);
    EXPECT_EQ(named.GetAttributeText(tok::title), L"Given");
}

TEST_F(MediaElementsTest, PreviewChecksReportMissingFilesAndSkipPlaceholders)
{
    RegisterNodes();
    // There are four slots: one with no src, one whose file is missing, the placeholder EMPTY.TIF,
    // and a clip whose length is unknown.
    auto show = Read("Checks.xml", R"(<Scene id="S">
  <Image id="NONE"/><Image id="GONE" src="C:\nowhere\gone.jpg"/><Image id="PLACE" src="EMPTY.TIF"/>
  <Video id="SHORT" src="clip.avi"/>
</Scene>)");
    CRenderEngine engine;
    EXPECT_FALSE(show->FindChildByName(L"PLACE")->BeginPresentation(nullptr));
    EXPECT_FALSE(show->FindChildByName(L"SHORT")->BeginPresentation(nullptr));
    // The placeholder and the clip refuse the preview without adding any report.
    EXPECT_TRUE(Reports().empty()); // placeholders and clips without a length are silent
    // A slot with no file, or with a missing file, also refuses the preview, but each of them adds
    // a report naming the element.
    EXPECT_FALSE(show->FindChildByName(L"NONE")->BeginPresentation(nullptr));
    EXPECT_TRUE(Reported(L"No image file was assigned to image element"));
    EXPECT_FALSE(show->FindChildByName(L"GONE")->BeginPresentation(nullptr));
    EXPECT_TRUE(Reported(L"does not exist for image element gone"));
}

TEST_F(MediaElementsTest, TimeDynamicVideoAndAudioTakeTheirLength)
{
    RegisterNodes();
    // The time-dynamic setting is placed on the scene and on both media elements, so their
    // subgraphs take their length from the media.
    auto show = Read("Timed.xml", R"(<Scene id="S" addSetting="time-dynamic">
  <Video id="VID" src="C:\clips\a.avi" addSetting="time-dynamic"><Render startTime="1"/></Video>
  <Audio id="AUD" src="C:\songs\b.mp3" addSetting="time-dynamic"/>
</Scene>)");
    CSubgraph *video = show->FindChildByName(L"VID")->GetSubgraph();
    // The video starts at startTime 1, that is 1000 raw units, and lasts one clip. For example, a
    // 4000 ms clip would end at 5000.
    EXPECT_EQ(video->GetEnd(TIME_RAW, TIME_RAW), 1000 + StandInVideoNode::kClipMs);
    auto *audio = static_cast<QORAudioElement *>(show->FindChildByName(L"AUD"));
    // Audio Load reports success as S_OK, while image Load above returns 1.
    EXPECT_EQ(audio->Load(), S_OK);
    EXPECT_EQ(audio->GetSubgraph()->GetEnd(TIME_RAW, TIME_RAW) -
                  audio->GetSubgraph()->GetStart(TIME_RAW, TIME_RAW),
              StandInAudioNode::kSoundMs);
}

TEST_F(MediaElementsTest, TextFollowsTheRefIdChainAndItsFormat)
{
    RegisterNodes();
    // SHOWN shows the caption found by following refId from SHOWN to MIDDLE to SOURCE, whose
    // caption is Holiday.
    auto show = Read("Texts.xml", R"X(<Presentation>
  <Text id="SHOWN" src="caption" refId="MIDDLE" format="Our %s at 100% (%d)"/>
  <Text id="MIDDLE" refId="SOURCE"/>
  <Text id="SOURCE" caption="Holiday"/>
  <Text id="LOOP1" src="caption" refId="LOOP2"/><Text id="LOOP2" refId="LOOP1"/>
  <Text id="NAMED" src="title" title="%SOURCE%"/>
</Presentation>)X");
    auto *shown = static_cast<QORTextElement *>(show->FindChildByName(L"SHOWN"));
    // Only the %s is replaced. The literal "100%" and the "%d" pass through as written.
    EXPECT_EQ(shown->ResolveText(), L"Our Holiday at 100% (%d)");
    EXPECT_TRUE(shown->BeginPresentation(nullptr));
    // The presented text node receives the same resolved and formatted string.
    EXPECT_EQ(static_cast<StandInTextNode *>(shown->GetSubgraph())->text,
              L"Our Holiday at 100% (%d)");
    // LOOP1 and LOOP2 point at each other, so no caption is ever reached. The text resolves to
    // empty, and an empty text refuses to present.
    EXPECT_EQ(static_cast<QORTextElement *>(show->FindChildByName(L"LOOP1"))->ResolveText(), L"");
    EXPECT_FALSE(show->FindChildByName(L"LOOP1")->BeginPresentation(nullptr));
    // "%SOURCE%" names the node whose title is shown; it has none.
    EXPECT_EQ(static_cast<QORTextElement *>(show->FindChildByName(L"NAMED"))->ResolveText(), L"");
    // The title is set only after the earlier resolve, yet NAMED now shows it, so the named node
    // is looked up on each call.
    show->FindChildByName(L"SOURCE")->SetAttributeValue(tok::title, L"Summer");
    EXPECT_EQ(static_cast<QORTextElement *>(show->FindChildByName(L"NAMED"))->ResolveText(),
              L"Summer");
    // A long format is cut.
    EXPECT_EQ(media::ApplyTextFormat(std::wstring(600, L'x') + L"%s", L"y").size(), 511u);
}

TEST_F(MediaElementsTest, TextFileGivesItsFirstLineToASlotWithoutTexts)
{
    // The é is the single byte 0xE9, not UTF-8. The lines end in CRLF and LF, and one line is
    // empty.
    WriteFile(dir.file("notes.txt"), "Caf\xe9 du Monde\r\nsecond line\n\nthird\n");
    auto file = QORElement::Create(dir.systemPath() + L"\\notes.txt");
    ASSERT_EQ(file->GetTypeCode(), ecode::Text);
    EXPECT_EQ(file->Expand(false), 1);
    auto *text = static_cast<QORTextElement *>(file.get());
    // Line ends are stripped and the empty line is dropped, which leaves three lines.
    EXPECT_EQ(text->GetLines(),
              (std::vector<std::wstring>{L"Caf\u00e9 du Monde", L"second line", L"third"}));

    QORTextElement empty, full;
    full.SetAttributeValue(tok::title, L"Kept title");
    full.SetAttributeValue(tok::caption, L"Kept caption");
    // A slot with neither a title nor a caption takes the file's first line for both.
    EXPECT_TRUE(empty.DropElement(file.get()));
    EXPECT_EQ(empty.GetAttributeText(tok::title), L"Caf\u00e9 du Monde");
    EXPECT_EQ(empty.GetAttributeText(tok::caption), L"Caf\u00e9 du Monde");
    // A slot that already has both texts keeps them when the file is dropped.
    full.DropElement(file.get());
    EXPECT_EQ(full.GetAttributeText(tok::title), L"Kept title");
    EXPECT_EQ(full.GetAttributeText(tok::caption), L"Kept caption");
    // Other kinds are refused.
    EXPECT_FALSE(empty.DropElement(QORElement::Create(L"photo.jpg").get()));

    // Valid UTF-8 is decoded as UTF-8. Bytes that are not valid UTF-8, such as 0x93 and 0x94, are
    // read as Windows-1252 curly quotes.
    EXPECT_EQ(media::DecodeTextFile("\xc3\xa9t\xc3\xa9"), L"\u00e9t\u00e9");
    EXPECT_EQ(media::DecodeTextFile("\x93quoted\x94"), L"\u201cquoted\u201d");
}

TEST_F(MediaElementsTest, ExportCopiesUserFilesWithDistinctNames)
{
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    std::filesystem::create_directories(dir.file("order"));
    WriteFile(dir.file("a/clip.avi"), "first clip");
    WriteFile(dir.file("b/clip.avi"), "second clip");
    XmlDocument request;
    // The root carries a path inside the order folder, and exported files are copied into
    // Input\Video beside it.
    request.CreateRoot(L"BuildRequest", dir.systemPath() + L"\\order\\BuildRequest.xml");

    std::vector<std::unique_ptr<QORElement>> clips;
    // The same a\clip.avi is exported twice, with b\clip.avi between the two.
    for (const wchar_t *folder : {L"a", L"b", L"a"}) {
        auto clip = QORElement::Create(dir.systemPath() + L"\\" + folder + L"\\clip.avi");
        // The Modified flag is needed, because an unmodified slot exports nothing.
        clip->SetFlags(eflag::Modified);
        EXPECT_EQ(clip->ExportToBuildRequest(&request, request.GetRoot()), 1);
        clips.push_back(std::move(clip));
    }
    std::vector<std::wstring> sources;
    for (const auto &child : request.GetRoot()->GetChildren())
        sources.push_back(child->GetAttribute(tok::src)->GetValue());
    // The second, different file with the same name becomes clip-2.avi. The repeated a\clip.avi
    // reuses its first name rather than taking a third one.
    EXPECT_EQ(sources, (std::vector<std::wstring>{L"Input\\Video\\clip.avi",
                                                  L"Input\\Video\\clip-2.avi",
                                                  L"Input\\Video\\clip.avi"}));
    // The file contents show which source ended up under which name.
    EXPECT_EQ(ReadFile(dir.file("order/Input/Video/clip.avi")), "first clip");
    EXPECT_EQ(ReadFile(dir.file("order/Input/Video/clip-2.avi")), "second clip");
}

TEST_F(MediaElementsTest, ExportLeavesStyleAndClientMediaInPlace)
{
    XmlDocument request;
    request.CreateRoot(L"BuildRequest", dir.systemPath() + L"\\order\\BuildRequest.xml");
    // A file under QORClientMedia keeps its own path in the request and is written out with its
    // caption.
    QORImageElement client(L"C:\\QORClientMedia\\photo.jpg");
    client.SetFlags(eflag::Modified);
    client.SetAttributeValue(tok::caption, L"Dunes");
    client.ExportToBuildRequest(&request, request.GetRoot());
    XmlElement *data = request.GetRoot()->GetChildByName(L"ImageData");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetAttribute(tok::src)->GetValue(), L"C:\\QORClientMedia\\photo.jpg");
    EXPECT_EQ(data->GetAttribute(tok::caption)->GetValue(), L"Dunes");
    // Unmodified or referenced slots export nothing.
    QORImageElement plain(L"C:\\x.jpg");
    // Without the Modified flag the export returns 0 and adds nothing.
    EXPECT_EQ(plain.ExportToBuildRequest(&request, request.GetRoot()), 0);
}

TEST_F(MediaElementsTest, DropsTakeOnlyTheirOwnKind)
{
    QORImageElement image;
    QORVideoElement video;
    QORAudioElement audio;
    auto photo = QORData::Create(L"ImageData");
    photo->AddAttribute(tok::src, L"C:\\p.jpg");
    // ImageData is refused by the video and audio elements.
    EXPECT_FALSE(video.Drop(photo.get()));
    EXPECT_FALSE(audio.Drop(photo.get()));
    EXPECT_TRUE(image.Drop(photo.get()));
    EXPECT_EQ(image.GetAttributeText(tok::src), L"C:\\p.jpg");
    // Accepting a drop copies src into the image element and marks it Modified.
    EXPECT_TRUE(image.HasFlags(eflag::Modified));
}

TEST_F(MediaElementsTest, AudioLabelPrefersItsTitle)
{
    QORAudioElement song(L"C:\\songs\\track.mp3");
    // With no title, the label is the file name without its extension.
    EXPECT_EQ(song.GetLabel(), L"track");
    auto data = QORData::Create(L"AudioData");
    data->AddAttribute(tok::title, L"Morning Light");
    // The title from the dropped AudioData replaces the label based on the file name.
    song.Drop(data.get());
    EXPECT_EQ(song.GetLabel(), L"Morning Light");
    // The output path puts the file into an Audio folder next to the source.
    EXPECT_EQ(song.GetOutputPath(false, false), L"C:\\songs\\Audio\\track.mp3");
}
