#include "framework/app/PathRoots.h"
#include "framework/app/Settings.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zenolo;

namespace {

constexpr wchar_t kClient[] = L"\\home\\ann\\.local\\share\\Zenolo";
constexpr wchar_t kServer[] = L"C:\\ProgramData\\Zenolo";
constexpr wchar_t kHost[] = L"C:\\Program Files\\Zenolo";

class PathRootsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetPathRoots();
        SetSetting(Setting::ClientRoot, kClient);
        SetSetting(Setting::ServerRoot, kServer);
        SetSetting(Setting::HostRoot, kHost);
    }
    void TearDown() override { ResetPathRoots(); }
    MessageBoxRecorder boxes;
};

struct Case
{
    const wchar_t *in;
    const wchar_t *out;
};

TEST_F(PathRootsTest, ExpandPathTable)
{
    const Case cases[] = {
        // a root form followed by a folder and a file, separators made backslashes
        {L"//qor_localclient/Temp/photo.jpg",
         L"\\home\\ann\\.local\\share\\Zenolo\\Temp\\photo.jpg"},
        // roots are found in any case, and alone
        {L"//QOR_LOCALHOST", L"C:\\Program Files\\Zenolo"},
        {L"//Qor_LocalServer/BaseMediaServer", L"C:\\ProgramData\\Zenolo\\BaseMediaServer"},
        // a drive path written with slashes
        {L"D:/Photos/2024/beach.jpg", L"D:\\Photos\\2024\\beach.jpg"},
        // a path is the names of its folders as they are spelled: text that looks like an
        // entity reference is part of the name
        {L"Tom &amp; Jerry", L"Tom &amp; Jerry"},
        {L"//qor_localclient/a&amp;b", L"\\home\\ann\\.local\\share\\Zenolo\\a&amp;b"},
        {L"//qor_localclient/R&D/x&lt;y", L"\\home\\ann\\.local\\share\\Zenolo\\R&D\\x&lt;y"},
        // a URL keeps its "//" pair
        {L"http://www.example.com/a/b.xml", L"http://www.example.com\\a\\b.xml"},
        // the order side's root is not one of ours and stays
        {L"//qor_remoteclient/Jobs/001.jpg", L"//qor_remoteclient\\Jobs\\001.jpg"},
        // text before the root form is dropped; the server form wins over the client form
        {L"file://qor_localserver/x", L"C:\\ProgramData\\Zenolo\\x"},
        {L"//qor_localclient/a//qor_localserver/b", L"C:\\ProgramData\\Zenolo\\b"},
        {L"", L""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExpandPath(c.in), c.out) << "in: " << testing::PrintToString(std::wstring(c.in));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(PathRootsTest, ContractPathTable)
{
    const Case cases[] = {
        {L"\\home\\ann\\.local\\share\\Zenolo\\Temp\\photo.jpg",
         L"//qor_localclient\\Temp\\photo.jpg"},
        {L"/home/ann/.local/share/Zenolo/Temp/a.jpg", L"//qor_localclient\\Temp\\a.jpg"},
        {L"c:\\programdata\\zenolo\\QORMediaServer", L"//qor_localserver\\QORMediaServer"},
        {L"C:\\Program Files\\Zenolo", L"//qor_localhost"},
        // outside every root: the text as it is (the writer encodes what it writes)
        {L"/tmp/Tom & Jerry <1>.jpg", L"\\tmp\\Tom & Jerry <1>.jpg"},
        {L"\\home\\ann\\.local\\share\\Zenolo\\Q&amp;A", L"//qor_localclient\\Q&amp;A"},
        // a folder that merely begins with a root's name is not inside it
        {L"C:\\ProgramData\\Zenolo2\\x", L"C:\\ProgramData\\Zenolo2\\x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ContractPath(c.in), c.out)
            << "in: " << testing::PrintToString(std::wstring(c.in));
}

TEST_F(PathRootsTest, ContractPrefersTheServerRootWhenItIsAlsoTheHostRoot)
{
    SetSetting(Setting::HostRoot, kServer);
    EXPECT_EQ(ContractPath(L"C:\\ProgramData\\Zenolo\\ZELMSchema\\zelm.xsd"),
              L"//qor_localserver\\ZELMSchema\\zelm.xsd");
}

TEST_F(PathRootsTest, RoundTripThroughBothForms)
{
    for (const wchar_t *name : {L"A & B", L"Q&amp;A", L"a&lt;b", L"x&#38;y", L"&"}) {
        const std::wstring real = std::wstring(kClient) + L"\\Jobs\\" + name + L"\\x.jpg";
        EXPECT_EQ(ExpandPath(ContractPath(real)), real);
    }
}

TEST(ToBackslashesTest, PairsStaySinglesTurn)
{
    std::wstring text = L"a/b//c///d/";
    ToBackslashes(text);
    EXPECT_EQ(text, L"a\\b//c//\\d\\");
}

TEST_F(PathRootsTest, OverlongPathsAreRefusedNotCut)
{
    const std::wstring tail(1100, L'x');
    EXPECT_EQ(ExpandPath(L"//qor_localclient/" + tail), L"");
    EXPECT_EQ(ContractPath(L"/tmp/" + tail), L"");
    // A root that would not fit is refused and the old one kept.
    EXPECT_FALSE(SetSetting(Setting::ClientRoot, L"\\" + tail));
    EXPECT_EQ(GetClientRoot(), kClient);
    ASSERT_EQ(boxes.boxes().size(), 3u);
    EXPECT_EQ(boxes.boxes()[0].caption, L"Warning");
    EXPECT_FALSE(boxes.boxes()[0].text.empty());
    EXPECT_EQ(boxes.boxes()[0].text.find(L"[ExpandPath]"), std::wstring::npos); // logged, not shown
    // Short words keep what fits.
    SetSetting(Setting::Branding, std::wstring(300, L'B'));
    EXPECT_EQ(GetBranding().size(), 127u);
}

TEST_F(PathRootsTest, ExpandPathRootsAndReset)
{
    ExpandPathRoots();
    EXPECT_EQ(GetWorkFolder(), std::wstring(kClient) + L"\\Temp");
    EXPECT_EQ(GetReportFolder(), std::wstring(kServer) + L"\\QORReportServer");
    EXPECT_EQ(GetSampleMediaFolder(), std::wstring(kClient) + L"\\SampleMedia");
    SetSetting(Setting::Branding, L"ZNX");
    ResetPathRoots();
    EXPECT_EQ(GetClientRoot(), L"");
    EXPECT_EQ(GetWorkFolder(), L"//qor_localclient/Temp");
    EXPECT_EQ(GetBranding(), L"QOR");
    EXPECT_EQ(GetLocale(), L"en_US");
}

TEST(PathContainmentTest, NamesFromOutsideStayInsideTheirRoot)
{
    test::TempDir dir;
    const std::wstring root = dir.systemPath() + L"\\server";
    std::filesystem::create_directories(dir.path() / "server" / "QORMediaServer");
    std::filesystem::create_directories(dir.path() / "outside");
    std::filesystem::create_directory_symlink(dir.path() / "outside",
                                              dir.path() / "server" / "QORMediaServer" / "link");
    ResetPathRoots();
    SetSetting(Setting::ServerRoot, root);

    EXPECT_TRUE(IsPathInsideRoot(root, root + L"\\QORMediaServer\\QOR-10-0001"));
    EXPECT_TRUE(IsPathInsideRoot(L"//qor_localserver", L"//qor_localserver/QORMediaServer/a.cab"));
    EXPECT_TRUE(IsPathInsideRoot(root, root));
    EXPECT_FALSE(IsPathInsideRoot(root, root + L"\\QORMediaServer\\..\\..\\outside"));
    EXPECT_FALSE(IsPathInsideRoot(root, root + L"2\\x"));
    // A link inside the root that points outside does not count as inside.
    EXPECT_FALSE(IsPathInsideRoot(root, root + L"\\QORMediaServer\\link\\x.jpg"));
    // An unfilled root is no root at all.
    ResetPathRoots();
    EXPECT_FALSE(IsPathInsideRoot(L"//qor_localclient", L"//qor_localclient/Temp"));
}

} // namespace
