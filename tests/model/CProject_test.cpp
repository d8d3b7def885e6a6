// The saved project: written at close, offered and read back at the next start.

#include "tests/model/MediaFixture.h"
#include "tests/support/HeldCabinetTool.h"
#include "tests/support/Wait.h"

#include "framework/app/QORSessionLog.h"
#include "framework/xml/XmlToken.h"
#include "model/CProject.h"
#include "model/QORBuildRequest.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"

#include <chrono>
#include <fstream>

using namespace zenolo;
using namespace zenolo::test;

class ProjectTest : public MediaFixture
{
protected:
    std::wstring User() const { return dir.systemPath() + L"\\Client"; }
    std::wstring Projects() const { return User() + L"\\Projects"; }

    std::unique_ptr<CProject> Project(const std::string &title = "Summer")
    {
        std::wstring photo = MakePhoto("photo.png", 1600, 1200);
        auto xml = ParseXml(dir, "req.xml",
                            "<BuildRequirements sku=\"QOR-10-0001\" copies=\"1\">"
                            "<ImageRequirements refId=\"1\" outputRefId=\"DVD_USER_PHOTO1\" value=\""
                                + ToUtf8(photo)
                                + "\"/>"
                                  "<TextRequirements outputRefId=\"DVD_TITLE\" value=\""
                                  + title + "\"/>"
                                  "<SalesInfo copies=\"1\" authorizationCode=\"AUTH-4711\""
                                  " ccNum=\"4111111111111111\"/>"
                                  "<BillingInfo ccCode=\"123\"/>"
                                  "</BuildRequirements>");
        EXPECT_NE(xml, nullptr);
        return std::make_unique<CProject>(*xml);
    }
};

TEST_F(ProjectTest, SavedProjectLoadsBack)
{
    auto project = Project();
    ASSERT_TRUE(project->Save(L"Project.pname", User()));
    const std::wstring cabinet = Projects() + L"\\Project.pname.cab";
    ASSERT_TRUE(IsFile(cabinet));
    EXPECT_FALSE(FileExists(Projects() + L"\\Project.pname")); // the name folder is gone
    EXPECT_EQ(CProject::ListSaved(User()), std::vector<std::wstring>{cabinet});

    std::unique_ptr<QORBuildRequest> request = CProject::Load(cabinet);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->GetAttribute(tok::refSku)->GetValue(), L"QOR-10-0001");
    // Kept: what was unpacked lives only in the work folder, which the next start empties.
    EXPECT_TRUE(IsFile(cabinet));

    // The photos now lie where the product's work folder is expected.
    const std::wstring folder = Work() + L"\\QOR-10-0001";
    EXPECT_TRUE(IsFile(folder + L"\\BuildRequest.xml"));
    EXPECT_TRUE(IsFile(folder + L"\\BuildRequest.jpg"));
    EXPECT_TRUE(IsFile(folder + L"\\001.jpg"));
    EXPECT_FALSE(FileExists(Work() + L"\\Project.pname"));

    // No card data and no payment authorisation in the file.
    std::string saved = ReadFile(dir.file("Client/Temp/QOR-10-0001/BuildRequest.xml"));
    EXPECT_EQ(saved.find("AUTH-4711"), std::string::npos);
    EXPECT_EQ(saved.find("4111111111111111"), std::string::npos);
    EXPECT_EQ(saved.find("BillingInfo"), std::string::npos);
    EXPECT_NE(saved.find("SalesInfo"), std::string::npos);
    EXPECT_NE(saved.find("PRESENTATION_TITLE"), std::string::npos);
}

TEST_F(ProjectTest, ASaveReplacesTheSavedProjectOnlyWhenWholeAndKeepsTheTurnOfAPhoto)
{
    const std::wstring cabinet = Projects() + L"\\Project.pname.cab";
    ASSERT_TRUE(Project()->Save(L"Project.pname", User()));

    // The next save, of a photo turned a quarter: the saved project is replaced.
    auto turned = Project();
    XmlElement *photo = turned->Find(L"DVD_USER_PHOTO1", int(tok::outputRefId));
    ASSERT_NE(photo, nullptr);
    photo->AddChild(L"RotateEffect")->GetAttribute(int(tok::startX), true)->SetValue(L"90");
    ASSERT_TRUE(turned->Save(L"Project.pname", User()));
    EXPECT_EQ(CProject::ListSaved(User()), std::vector<std::wstring>{cabinet});
    EXPECT_FALSE(FileExists(Projects() + L"\\Saving")); // nothing half-written is left
    std::unique_ptr<QORBuildRequest> request = CProject::Load(cabinet);
    ASSERT_NE(request, nullptr);
    const std::string saved = ReadFile(dir.file("Client/Temp/QOR-10-0001/BuildRequest.xml"));
    EXPECT_NE(saved.find("RotateEffect"), std::string::npos) << saved;

    // A save that cannot be written leaves the saved project as it was.
    auto broken = Project();
    EXPECT_FALSE(broken->Save(L"../Project.pname", User()));
    EXPECT_TRUE(IsFile(cabinet));
    EXPECT_NE(GetFileSize(cabinet), 0);

    EXPECT_TRUE(CProject::Forget(L"Project.pname", User()));
    EXPECT_TRUE(CProject::ListSaved(User()).empty());
}

TEST_F(ProjectTest, BrokenCabinetIsKept)
{
    WriteFile(dir.file("Client/Projects/Project.pname.cab"), "MSCF but not really a cabinet");
    const std::wstring cabinet = Projects() + L"\\Project.pname.cab";
    EXPECT_EQ(CProject::Load(cabinet), nullptr);
    EXPECT_TRUE(IsFile(cabinet));
    EXPECT_EQ(CProject::Load(L""), nullptr);
    EXPECT_EQ(CProject::Load(Projects() + L"\\missing.cab"), nullptr);
}

TEST_F(ProjectTest, ListedSortedAndOfferedFirst)
{
    EXPECT_TRUE(CProject::ListSaved(User()).empty()); // no projects folder
    for (const char *name : {"b.cab", "A.cab", "c.cab", "notes.txt"})
        WriteFile(dir.file(std::string("Client/Projects/") + name), "x");
    EXPECT_EQ(CProject::ListSaved(User()),
              (std::vector<std::wstring>{Projects() + L"\\A.cab", Projects() + L"\\b.cab",
                                         Projects() + L"\\c.cab"}));

    // Start new: the first listed project is deleted, nothing is loaded.
    std::wstring offered;
    auto request = OpenSavedProject(0, [&](WindowHandle, const std::wstring &cabinet) {
        offered = cabinet;
        return E_FAIL;
    });
    EXPECT_EQ(request, nullptr);
    EXPECT_EQ(offered, Projects() + L"\\A.cab");
    EXPECT_FALSE(FileExists(offered));
    EXPECT_TRUE(IsFile(Projects() + L"\\b.cab"));
}

TEST_F(ProjectTest, OnlyThisProjectsFolderIsPacked)
{
    // Leftovers of another package beside the project's folder.
    WriteFile(dir.file("Client/Projects/Other/BuildRequest.xml"), "<BuildRequest/>");
    WriteFile(dir.file("Client/Projects/Other/999.jpg"), "stray");
    auto project = Project();
    ASSERT_TRUE(project->Save(L"Project.pname", User()));
    std::unique_ptr<QORBuildRequest> request =
        CProject::Load(Projects() + L"\\Project.pname.cab");
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(IsFile(Work() + L"\\QOR-10-0001\\001.jpg"));
    EXPECT_FALSE(FileExists(Work() + L"\\Other"));
}

TEST_F(ProjectTest, AStaleRequestOfAnEarlierLoadIsNeverRead)
{
    // A cabinet with the project's photos but no request, and a request an earlier failed load
    // left in the work folder.
    WriteFile(dir.file("Client/Build/Stale/001.jpg"), "photo");
    ASSERT_TRUE(QORMediaServer::CreateCabFile(L"Stale.cab", Projects(),
                                              dir.systemPath() + L"\\Client\\Build",
                                              {L"Stale\\*.jpg", L""}));
    WriteFile(dir.file("Client/Temp/Stale/BuildRequest.xml"),
              "<BuildRequest refSku=\"QOR-10-0001\"/>");
    EXPECT_EQ(CProject::Load(Projects() + L"\\Stale.cab"), nullptr);
    EXPECT_FALSE(FileExists(Work() + L"\\Stale\\BuildRequest.xml"));
}

TEST_F(ProjectTest, PhotosWhoseRefIdsAreNotNumbersKeepTheirOwnNames)
{
    const std::wstring one = MakePhoto("one.png", 1600, 1200);
    const std::wstring two = MakePhoto("two.png", 1200, 1600);
    auto xml = ParseXml(dir, "req2.xml",
                        "<BuildRequirements sku=\"QOR-10-0001\" copies=\"1\">"
                        "<ImageRequirements refId=\"cover\" value=\"" + ToUtf8(one) + "\"/>"
                        "<ImageRequirements refId=\"back/side\" value=\"" + ToUtf8(two) + "\"/>"
                        "</BuildRequirements>");
    ASSERT_NE(xml, nullptr);
    CProject project(*xml);
    ASSERT_TRUE(project.Save(L"Named", User()));
    ASSERT_NE(CProject::Load(Projects() + L"\\Named.cab"), nullptr);
    const std::wstring folder = Work() + L"\\QOR-10-0001";
    EXPECT_TRUE(IsFile(folder + L"\\cover.jpg"));
    EXPECT_TRUE(IsFile(folder + L"\\back_side.jpg"));
    EXPECT_FALSE(FileExists(folder + L"\\000.jpg"));
}

// The quick save made as photos are placed: a photo prepared already is copied as it is, one not
// yet prepared is not prepared by the save (that is the preparation's work, and may take minutes
// for many photos) but named, with its own file to be taken from again.
TEST_F(ProjectTest, APlacementsSaveCopiesThePreparedPhotosAndNamesTheOthers)
{
    const std::wstring one = MakePhoto("one.png", 1600, 1200);
    const std::wstring two = MakePhoto("two.png", 1600, 1200);
    std::filesystem::create_directories(dir.file("Client/Temp/QOR-10-0001"));
    const std::wstring prepared = MakePhoto("Client/Temp/QOR-10-0001/001.jpg", 400, 300);
    const std::string preparedBytes = ReadFile(dir.file("Client/Temp/QOR-10-0001/001.jpg"));
    auto xml = ParseXml(dir, "req3.xml",
                        "<BuildRequirements sku=\"QOR-10-0001\" copies=\"1\">"
                        "<ImageRequirements refId=\"1\" value=\"" + ToUtf8(prepared) +
                            "\" defaultValue=\"" + ToUtf8(one) + "\"/>"
                        "<ImageRequirements refId=\"2\" value=\"" + ToUtf8(two) +
                            "\" defaultValue=\"" + ToUtf8(two) + "\"/>"
                        "</BuildRequirements>");
    ASSERT_NE(xml, nullptr);
    CProject project(*xml);
    ASSERT_TRUE(project.Save(L"Project.pname", User(), CProject::Content::Placements));

    auto request = CProject::Load(Projects() + L"\\Project.pname.cab");
    ASSERT_NE(request, nullptr);
    const std::wstring folder = Work() + L"\\QOR-10-0001";
    // The prepared photo, copied as it was; the other one not made.
    EXPECT_EQ(ReadFile(dir.file("Client/Temp/QOR-10-0001/001.jpg")), preparedBytes);
    EXPECT_FALSE(FileExists(folder + L"\\002.jpg"));
    EXPECT_FALSE(FileExists(folder + L"\\002.png"));
    // Both placements are in the project, each with its own file.
    ASSERT_EQ(request->GetChildren().size(), 2u);
    const XmlElement *first = request->GetChildren()[0].get();
    const XmlElement *second = request->GetChildren()[1].get();
    EXPECT_TRUE(EndsWithNoCase(first->GetAttribute(tok::src)->GetValue(), L"\\001.jpg"));
    EXPECT_EQ(first->GetAttribute(tok::highRes)->GetValue(), one);
    EXPECT_TRUE(EndsWithNoCase(second->GetAttribute(tok::src)->GetValue(), L"\\002.jpg"));
    EXPECT_EQ(second->GetAttribute(tok::highRes)->GetValue(), two);
}

// A placed photo whose prepared copy is gone (the work folder emptied by the system, a copy
// moved on before the save could hold it) is still in the saved project: taken from the
// person's own file, in a whole save and in a placements save alike, and read back from it.
TEST_F(ProjectTest, APlacedPhotoWhosePreparedCopyIsGoneIsSavedFromItsOwnFile)
{
    const std::wstring one = MakePhoto("one.png", 1600, 1200);
    const std::wstring two = MakePhoto("two.png", 1200, 1600);
    for (const CProject::Content content :
         {CProject::Content::Whole, CProject::Content::Placements}) {
        SCOPED_TRACE(content == CProject::Content::Whole ? "whole" : "placements");
        std::filesystem::remove_all(dir.file("Client/Temp"));
        std::filesystem::create_directories(dir.file("Client/Temp/QOR-10-0001"));
        // The first zone's copy was prepared and is gone; the second's is there.
        const std::wstring gone = Work() + L"\\QOR-10-0001\\001.jpg";
        const std::wstring prepared = MakePhoto("Client/Temp/QOR-10-0001/002.jpg", 300, 400);
        const std::string preparedBytes = ReadFile(dir.file("Client/Temp/QOR-10-0001/002.jpg"));
        ASSERT_FALSE(FileExists(gone));
        auto xml = ParseXml(dir, "gone.xml",
                            "<BuildRequirements sku=\"QOR-10-0001\" copies=\"1\">"
                            "<ImageRequirements refId=\"1\" value=\"" + ToUtf8(gone) +
                                "\" defaultValue=\"" + ToUtf8(one) + "\"/>"
                            "<ImageRequirements refId=\"2\" value=\"" + ToUtf8(prepared) +
                                "\" defaultValue=\"" + ToUtf8(two) + "\"/>"
                            "</BuildRequirements>");
        ASSERT_NE(xml, nullptr);
        CProject project(*xml);
        ASSERT_TRUE(project.Save(L"Project.pname", User(), content));
        EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());

        auto request = CProject::Load(Projects() + L"\\Project.pname.cab");
        ASSERT_NE(request, nullptr);
        ASSERT_EQ(request->GetChildren().size(), 2u) << "a placed photo was left out of the save";
        const XmlElement *first = request->GetChildren()[0].get();
        const XmlElement *second = request->GetChildren()[1].get();
        EXPECT_TRUE(EndsWithNoCase(first->GetAttribute(tok::src)->GetValue(), L"\\001.jpg"));
        EXPECT_EQ(first->GetAttribute(tok::highRes)->GetValue(), one);
        EXPECT_TRUE(EndsWithNoCase(second->GetAttribute(tok::src)->GetValue(), L"\\002.jpg"));
        EXPECT_EQ(second->GetAttribute(tok::highRes)->GetValue(), two);
        // The prepared copy there went with the project; the one gone was made anew from the
        // person's own file by the whole save, and is read from that file after a placements
        // save.
        const std::wstring copy = Work() + L"\\QOR-10-0001\\001.jpg";
        if (content == CProject::Content::Whole) {
            EXPECT_NE(QORMediaServer::LoadBitmap(Work() + L"\\QOR-10-0001\\002.jpg"), nullptr);
            const std::unique_ptr<Image> made = QORMediaServer::LoadBitmap(copy);
            ASSERT_NE(made, nullptr) << "the whole save holds no copy of the first photo";
            EXPECT_GT(made->width(), made->height()) << "not made from the first photo's own file";
        } else {
            EXPECT_TRUE(ReadFile(dir.file("Client/Temp/QOR-10-0001/002.jpg")) == preparedBytes)
                << "the prepared copy was not saved as it was";
            EXPECT_FALSE(FileExists(copy)) << "a placements save prepared a photo";
        }
        std::filesystem::remove(dir.file("Client/Projects/Project.pname.cab"));
    }
}

// The saves of page changes are background saves: the caller goes on at once, saves
// asked while one is written wait for it, and only the newest of them is written next.
TEST_F(ProjectTest, SavesAskedWhileOneIsWrittenWaitAndOnlyTheNewestFollows)
{
    HeldCabinetTool tool(dir.file("held"), ModelBinDir() / "cabarc");
    SetCabinetToolFolder(W(tool.Folder().string()));
    const std::wstring cabinet = Projects() + L"\\Project.pname.cab";
    CProject::SaveInBackground(Project("Spring"), L"Project.pname", User());
    ASSERT_TRUE(WaitUntil([&] { return tool.Started() == 1; }));
    EXPECT_TRUE(CProject::IsSaving());
    CProject::SaveInBackground(Project("Summer"), L"Project.pname", User());
    CProject::SaveInBackground(Project("Autumn"), L"Project.pname", User());
    EXPECT_FALSE(FileExists(cabinet)) << "written while its cabinet was still being packed";

    tool.Release();
    CProject::WaitForSaves();
    EXPECT_FALSE(CProject::IsSaving());
    EXPECT_EQ(tool.Events(), "start end start end");
    ASSERT_NE(CProject::Load(cabinet), nullptr);
    const std::string saved = ReadFile(dir.file("Client/Temp/QOR-10-0001/BuildRequest.xml"));
    EXPECT_NE(saved.find("Autumn"), std::string::npos) << saved;
}

// The order was sent while the page's save was still being written: the save ends first, then
// the project goes, and nothing brings it back. The forget waits on the window's thread, whose
// messages go on meanwhile: the save is let go from one of them, so a forget that did not wait
// would have returned before the save ended, whatever the machine's speed.
TEST_F(ProjectTest, AForgottenProjectIsNotBroughtBackByTheSaveBeingWritten)
{
    HeldCabinetTool tool(dir.file("held"), ModelBinDir() / "cabarc");
    SetCabinetToolFolder(W(tool.Folder().string()));
    CProject::SaveInBackground(Project(), L"Project.pname", User());
    ASSERT_TRUE(WaitUntil([&] { return tool.Started() == 1; }));
    PumpPendingMessages(); // this thread is the window's thread from here on
    ASSERT_TRUE(IsUiThread());

    bool released = false;
    PostToUiThread([&] {
        released = true;
        tool.Release();
    });
    EXPECT_TRUE(CProject::Forget(L"Project.pname", User()));
    const bool waited = released;
    const std::string eventsAtReturn = tool.Events();
    // A forget that did not wait left the message queued: it runs now, so the save ends.
    ASSERT_TRUE(PumpUntil([&] { return released; }));
    EXPECT_TRUE(waited) << "the project was forgotten before its save ended";
    EXPECT_EQ(eventsAtReturn, "start end");
    CProject::WaitForSaves();
    EXPECT_EQ(tool.Events(), "start end");
    EXPECT_TRUE(CProject::ListSaved(User()).empty());
}

// A quick save of placements that takes the place of a whole save waiting behind the one being
// written is written whole: the photo the whole save prepares is in the project.
TEST_F(ProjectTest, AWaitingWholeSaveIsNotCutDownByTheQuickSaveAfterIt)
{
    HeldCabinetTool tool(dir.file("held"), ModelBinDir() / "cabarc");
    SetCabinetToolFolder(W(tool.Folder().string()));
    CProject::SaveInBackground(Project("Spring"), L"Project.pname", User());
    ASSERT_TRUE(WaitUntil([&] { return tool.Started() == 1; }));
    const std::wstring two = MakePhoto("two.png", 1600, 1200);
    auto xml = ParseXml(dir, "req4.xml",
                        "<BuildRequirements sku=\"QOR-10-0001\" copies=\"1\">"
                        "<ImageRequirements refId=\"2\" value=\"" + ToUtf8(two) +
                            "\" defaultValue=\"" + ToUtf8(two) + "\"/>"
                        "</BuildRequirements>");
    ASSERT_NE(xml, nullptr);
    CProject::SaveInBackground(std::make_unique<CProject>(*xml), L"Project.pname", User(),
                               CProject::Content::Whole);
    CProject::SaveInBackground(std::make_unique<CProject>(*xml), L"Project.pname", User(),
                               CProject::Content::Placements);
    tool.Release();
    CProject::WaitForSaves();
    EXPECT_EQ(tool.Events(), "start end start end");
    ASSERT_NE(CProject::Load(Projects() + L"\\Project.pname.cab"), nullptr);
    EXPECT_TRUE(FileExists(Work() + L"\\QOR-10-0001\\002.jpg")) << "the photo was not prepared";
}

namespace {

// An archiver that fails as a full disk makes it fail: its own words name the scratch cabinet.
std::filesystem::path FailingCabinetTool(const std::filesystem::path &folder)
{
    std::filesystem::create_directories(folder);
    const std::filesystem::path script = folder / "cabarc";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "echo \"Can't create cab file $4.  ERROR: could not write the "
                             "cabinet\" >&2\n"
                          << "echo \"ERROR: could not write the cabinet\"\n"
                          << "exit 1\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return folder;
}

} // namespace

// A save is made of the product and the photos as they were the moment it was asked: the window
// moves, renames and deletes the work folder's photos meanwhile (two zones swap their photos, a
// third is taken out, a fourth of another folder with the first's file name goes too), and the
// save waiting behind another still holds each photo under the number it had.
TEST_F(ProjectTest, ASaveHoldsThePhotosAsTheyWereWhenItWasAsked)
{
    std::filesystem::create_directories(dir.file("Client/Temp/QOR-10-0001"));
    const std::wstring first = MakePhoto("Client/Temp/QOR-10-0001/001.jpg", 400, 300);
    const std::wstring second = MakePhoto("Client/Temp/QOR-10-0001/002.jpg", 300, 400);
    const std::string firstBytes = ReadFile(dir.file("Client/Temp/QOR-10-0001/001.jpg"));
    const std::string secondBytes = ReadFile(dir.file("Client/Temp/QOR-10-0001/002.jpg"));
    ASSERT_NE(firstBytes, secondBytes);
    const std::wstring third = MakePhoto("Client/Temp/QOR-10-0001/003.jpg", 500, 300);
    const std::string thirdBytes = ReadFile(dir.file("Client/Temp/QOR-10-0001/003.jpg"));
    const std::wstring own1 = MakePhoto("one.png", 800, 600);
    const std::wstring own2 = MakePhoto("two.png", 600, 800);
    const std::wstring own3 = MakePhoto("three.png", 1000, 600);
    std::filesystem::create_directories(dir.file("Client/Temp/Cover"));
    const std::wstring fourth = MakePhoto("Client/Temp/Cover/001.jpg", 640, 640);
    const std::string fourthBytes = ReadFile(dir.file("Client/Temp/Cover/001.jpg"));
    ASSERT_NE(fourthBytes, firstBytes);
    const std::wstring own4 = MakePhoto("four.png", 900, 900);
    auto xml = ParseXml(dir, "placed.xml",
                        "<BuildRequirements sku=\"QOR-10-0001\" copies=\"1\">"
                        "<ImageRequirements refId=\"1\" value=\"" + ToUtf8(first) +
                            "\" defaultValue=\"" + ToUtf8(own1) + "\"/>"
                        "<ImageRequirements refId=\"2\" value=\"" + ToUtf8(second) +
                            "\" defaultValue=\"" + ToUtf8(own2) + "\"/>"
                        "<ImageRequirements refId=\"3\" value=\"" + ToUtf8(third) +
                            "\" defaultValue=\"" + ToUtf8(own3) + "\"/>"
                        "<ImageRequirements refId=\"4\" value=\"" + ToUtf8(fourth) +
                            "\" defaultValue=\"" + ToUtf8(own4) + "\"/>"
                        "</BuildRequirements>");
    ASSERT_NE(xml, nullptr);

    HeldCabinetTool tool(dir.file("held"), ModelBinDir() / "cabarc");
    SetCabinetToolFolder(W(tool.Folder().string()));
    CProject::SaveInBackground(Project("Spring"), L"Project.pname", User());
    ASSERT_TRUE(WaitUntil([&] { return tool.Started() == 1; }));
    CProject::SaveInBackground(std::make_unique<CProject>(*xml), L"Project.pname", User(),
                               CProject::Content::Placements);
    // The zones swap their photos, as the window renames them: the first goes aside, the second
    // takes its number, and the first comes back under the second's.
    const std::wstring aside = Work() + L"\\QOR-10-0001\\001-aside.jpg";
    ASSERT_TRUE(MoveFile(first, aside));
    ASSERT_TRUE(MoveFile(second, first));
    ASSERT_TRUE(MoveFile(aside, second));
    // And the third is taken out of its zone: its prepared photo is deleted.
    ASSERT_TRUE(DeleteFile(third));
    ASSERT_TRUE(DeleteFile(fourth));
    tool.Release();
    CProject::WaitForSaves();
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());

    ASSERT_NE(CProject::Load(Projects() + L"\\Project.pname.cab"), nullptr);
    EXPECT_TRUE(ReadFile(dir.file("Client/Temp/QOR-10-0001/001.jpg")) == firstBytes)
        << "the first zone's photo is not the one it held when the save was asked";
    EXPECT_TRUE(ReadFile(dir.file("Client/Temp/QOR-10-0001/002.jpg")) == secondBytes);
    EXPECT_TRUE(ReadFile(dir.file("Client/Temp/QOR-10-0001/003.jpg")) == thirdBytes);
    EXPECT_TRUE(ReadFile(dir.file("Client/Temp/QOR-10-0001/004.jpg")) == fourthBytes)
        << "the photo named as another zone's was not held";
    EXPECT_FALSE(FileExists(Projects() + L"\\Saving")) << "the saves' own folders are left";
}

// A save leaves the project it was given as it was: its photos name their own files again, and
// the project saved a second time holds them as the first save did.
TEST_F(ProjectTest, ASavedProjectIsLeftAsItWasAndSavesAgainWhole)
{
    std::filesystem::create_directories(dir.file("Client/Temp/QOR-10-0001"));
    const std::wstring prepared = MakePhoto("Client/Temp/QOR-10-0001/001.jpg", 400, 300);
    const std::string preparedBytes = ReadFile(dir.file("Client/Temp/QOR-10-0001/001.jpg"));
    const std::wstring own = MakePhoto("one.png", 800, 600);
    auto xml = ParseXml(dir, "again.xml",
                        "<BuildRequirements sku=\"QOR-10-0001\" copies=\"1\">"
                        "<ImageRequirements refId=\"1\" value=\"" + ToUtf8(prepared) +
                            "\" defaultValue=\"" + ToUtf8(own) + "\"/>"
                        "</BuildRequirements>");
    ASSERT_NE(xml, nullptr);
    CProject project(*xml);
    const XmlAttribute *value = project.Find(L"1", int(tok::refId))->GetAttribute(int(tok::value));
    for (int save = 1; save <= 2; ++save) {
        SCOPED_TRACE(save);
        ASSERT_TRUE(project.Save(L"Project.pname", User(), CProject::Content::Placements));
        EXPECT_EQ(value->GetValue(), prepared);
        EXPECT_FALSE(FileExists(Projects() + L"\\Saving"));
    }
    EXPECT_TRUE(Reports().empty());
    // The photo comes back from the project itself, not from the work folder.
    ASSERT_TRUE(DeleteFile(prepared));
    ASSERT_NE(CProject::Load(Projects() + L"\\Project.pname.cab"), nullptr);
    EXPECT_TRUE(ReadFile(dir.file("Client/Temp/QOR-10-0001/001.jpg")) == preparedBytes)
        << "the second save lost the photo";
}

// A save that fails is told once, in words the person can act on: no scratch path, no
// archiver's output (those go to the session log). A run of failing page saves tells it once;
// after a save is written again, the next failure is told anew.
TEST_F(ProjectTest, AFailedSaveIsToldOnceInThePersonsWordsWithTheDetailsInTheLog)
{
    CreateSessionLog();
    CurrentSessionLog()->AddAppInfo();
    const std::wstring good = GetCabinetToolFolder();
    SetCabinetToolFolder(W(FailingCabinetTool(dir.file("failing")).string()));
    const std::wstring cabinet = Projects() + L"\\Project.pname.cab";

    // One save asked on its own, then three page saves in a row: one box in all.
    CProject::SaveInBackground(Project("Spring"), L"Project.pname", User());
    CProject::WaitForSaves();
    ASSERT_EQ(Reports().size(), 1u);
    for (const char *title : {"Summer", "Autumn", "Winter"})
        CProject::SaveInBackground(Project(title), L"Project.pname", User());
    CProject::WaitForSaves();
    EXPECT_EQ(Reports().size(), 1u) << "the same failure was told again";
    EXPECT_FALSE(FileExists(cabinet));
    EXPECT_FALSE(FileExists(Projects() + L"\\Saving")) << "the saves' own folders are left";

    // Written again, then failing again: told anew. The close's save (on this thread) tells its
    // own failure.
    SetCabinetToolFolder(good);
    CProject::SaveInBackground(Project("Spring"), L"Project.pname", User());
    CProject::WaitForSaves();
    ASSERT_TRUE(IsFile(cabinet));
    SetCabinetToolFolder(W(dir.file("failing").string()));
    CProject::SaveInBackground(Project("Summer"), L"Project.pname", User());
    CProject::WaitForSaves();
    EXPECT_FALSE(Project("Autumn")->Save(L"Project.pname", User()));
    ASSERT_EQ(Reports().size(), 3u);
    SetCabinetToolFolder(good);

    for (const std::wstring &text : Reports()) {
        SCOPED_TRACE(ToUtf8(text));
        EXPECT_NE(text.find(L"Your work could not be saved"), std::wstring::npos);
        EXPECT_NE(text.find(L"The project saved last is kept"), std::wstring::npos);
        for (const wchar_t *internal : {L"Saving", L".cab", L"ERROR", L"cabarc", L"Can't"})
            EXPECT_EQ(text.find(internal), std::wstring::npos) << ToUtf8(internal);
    }
    // The saved project is the one written last.
    ASSERT_NE(CProject::Load(cabinet), nullptr);
    EXPECT_NE(ReadFile(dir.file("Client/Temp/QOR-10-0001/BuildRequest.xml")).find("Spring"),
              std::string::npos);

    // What went wrong, in the system's words, is in the session log.
    {
        std::scoped_lock lock(SessionLogLock());
        std::wstring log;
        CurrentSessionLog()->GetRoot()->WriteToString(log, 0);
        EXPECT_NE(log.find(L"ERROR: could not write the cabinet"), std::wstring::npos);
    }
    DeleteSessionLog();
}

// The written cabinet that cannot take its name in the end is a failed save: told as one, with
// the saved project and what lies under that name as they were, and nothing of the save left.
TEST_F(ProjectTest, ASaveWhoseCabinetCannotTakeItsNameFails)
{
    const std::wstring cabinet = Projects() + L"\\Project.pname.cab";
    ASSERT_TRUE(Project("Summer")->Save(L"Project.pname", User()));
    // A folder holding a file of the person's own stands where the other cabinet would go.
    WriteFile(dir.file("Client/Projects/Other.pname.cab/note.txt"), "mine");
    std::wstring why;
    EXPECT_FALSE(Project("Autumn")->Save(L"Other.pname", User(), CProject::Content::Whole, &why));
    EXPECT_NE(why.find(L"Your work could not be saved"), std::wstring::npos) << ToUtf8(why);
    EXPECT_EQ(ReadFile(dir.file("Client/Projects/Other.pname.cab/note.txt")), "mine");
    EXPECT_FALSE(FileExists(Projects() + L"\\Saving")) << "the save's own folder is left";
    EXPECT_EQ(CProject::ListSaved(User()), std::vector<std::wstring>{cabinet});
    ASSERT_NE(CProject::Load(cabinet), nullptr);
    EXPECT_NE(ReadFile(dir.file("Client/Temp/QOR-10-0001/BuildRequest.xml")).find("Summer"),
              std::string::npos);
}

// With why asked for, a failure is not told: the caller tells it in its own words.
TEST_F(ProjectTest, ASaveAskedForWhyTellsNothingItself)
{
    SetCabinetToolFolder(W(FailingCabinetTool(dir.file("failing")).string()));
    std::wstring why;
    EXPECT_FALSE(Project()->Save(L"Project.pname", User(), CProject::Content::Whole, &why));
    EXPECT_TRUE(Reports().empty());
    EXPECT_NE(why.find(L"Your work could not be saved"), std::wstring::npos) << ToUtf8(why);
}

// The saved project is known as this product only while it holds exactly what the product holds
// now and is still the file that was written.
TEST_F(ProjectTest, ASavedProjectIsKnownAsTheProductOnlyWhileItHoldsItExactly)
{
    const std::wstring cabinet = Projects() + L"\\Project.pname.cab";
    EXPECT_FALSE(Project("Summer")->IsSavedAs(L"Project.pname", User())) << "nothing saved yet";
    CProject::SaveInBackground(Project("Summer"), L"Project.pname", User());
    EXPECT_TRUE(Project("Summer")->IsSavedAs(L"Project.pname", User()));
    EXPECT_FALSE(Project("Autumn")->IsSavedAs(L"Project.pname", User()));
    // A payment's data is never saved: a project that differs only in it is the same.
    auto paid = Project("Summer");
    paid->GetChildByName(L"SalesInfo")
        ->GetAttribute(int(tok::authorizationCode), true)
        ->SetValue(L"W-1");
    EXPECT_TRUE(paid->IsSavedAs(L"Project.pname", User()));

    // The file replaced by someone else, or gone: no longer known.
    std::filesystem::last_write_time(dir.file("Client/Projects/Project.pname.cab"),
                                     std::filesystem::file_time_type::clock::now() +
                                         std::chrono::seconds(5));
    EXPECT_FALSE(Project("Summer")->IsSavedAs(L"Project.pname", User()));
    ASSERT_TRUE(Project("Summer")->Save(L"Project.pname", User()));
    EXPECT_TRUE(Project("Summer")->IsSavedAs(L"Project.pname", User()));
    ASSERT_TRUE(CProject::Forget(L"Project.pname", User()));
    EXPECT_FALSE(Project("Summer")->IsSavedAs(L"Project.pname", User()));
}

// The offer closed without an answer (Esc, the popup closed, the program quitting) keeps the
// project: it is offered again, and neither this run's saves nor the end of this run's order
// replace or delete it. It goes to a name of its own, and is read back from there.
TEST_F(ProjectTest, AProjectTheOfferWasClosedOnIsKeptAndOfferedAgain)
{
    const std::wstring cabinet = Projects() + L"\\Project.pname.cab";
    ASSERT_TRUE(Project("Summer")->Save(L"Project.pname", User()));
    const std::string saved = ReadFile(dir.file("Client/Projects/Project.pname.cab"));
    int asked = 0;
    auto closed = [&](WindowHandle, const std::wstring &offered) {
        EXPECT_EQ(offered, cabinet);
        ++asked;
        return kProjectKept;
    };
    EXPECT_EQ(OpenSavedProject(0, closed), nullptr);
    EXPECT_EQ(OpenSavedProject(0, closed), nullptr);
    EXPECT_EQ(asked, 2) << "the kept project was not offered again";
    EXPECT_EQ(ReadFile(dir.file("Client/Projects/Project.pname.cab")), saved);

    // This run's work is saved: the kept project steps aside rather than being replaced.
    ASSERT_TRUE(Project("Autumn")->Save(L"Project.pname", User()));
    const std::wstring aside = Projects() + L"\\Project.pname.kept.cab";
    EXPECT_EQ(CProject::ListSaved(User()), (std::vector<std::wstring>{cabinet, aside}));
    EXPECT_EQ(ReadFile(dir.file("Client/Projects/Project.pname.kept.cab")), saved);
    // This run's order is sent: its own project goes, the kept one stays.
    EXPECT_TRUE(CProject::Forget(L"Project.pname", User()));
    EXPECT_EQ(CProject::ListSaved(User()), std::vector<std::wstring>{aside});

    // At a later start it is offered, and it reads back whole.
    std::unique_ptr<QORBuildRequest> request =
        OpenSavedProject(0, [](WindowHandle, const std::wstring &) { return S_OK; });
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->GetAttribute(tok::refSku)->GetValue(), L"QOR-10-0001");
    EXPECT_NE(ReadFile(dir.file("Client/Temp/QOR-10-0001/BuildRequest.xml")).find("Summer"),
              std::string::npos);
    EXPECT_TRUE(IsFile(Work() + L"\\QOR-10-0001\\001.jpg"));

    // Kept again and never saved over: an order sent in that run sets it aside, never deletes it.
    ASSERT_TRUE(Project("Winter")->Save(L"Project.pname", User()));
    EXPECT_EQ(OpenSavedProject(0, closed), nullptr);
    EXPECT_TRUE(CProject::Forget(L"Project.pname", User()));
    EXPECT_EQ(CProject::ListSaved(User()),
              (std::vector<std::wstring>{aside, Projects() + L"\\Project.pname.kept2.cab"}));
}
