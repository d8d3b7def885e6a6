// Report texts, severities and the PRODUCTION-mode log, seen through the message-box recorder
// and a recording exit hook.

#include "framework/app/QORSessionLog.h"
#include "framework/app/ReportContext.h"
#include "framework/app/ReportError.h"
#include "framework/app/SecretRegistry.h"
#include "framework/app/SecretScan.h"
#include "framework/app/Settings.h"
#include "framework/xml/ElementTypes.h"
#include "platform/base/Text.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/SecretForms.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace zenolo;

namespace {

// Each test starts with normal access, no main window and no debug text, and with an exit hook
// that records codes instead of ending the process, so a fatal report can be checked and the test
// carries on.
class ReportErrorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SetReportUserAccess(kUserAccessNormal);
        SetReportMainWindow(0);
        SetDebugText(nullptr);
        // The hook captures the fixture; TearDown clears it before the fixture is destroyed, so it
        // never runs against a dead object.
        SetExitHook([this](int code) { exits.push_back(code); });
    }
    void TearDown() override
    {
        // An empty hook restores the default, which the last test shows leaving the process at
        // once.
        SetExitHook({});
        SetReportUserAccess(kUserAccessNormal);
        SetDebugText(nullptr);
        DeleteSessionLog();
    }

    // True when the only output was one tone: no box and a single sound that is not a message
    // beep, at 1000 for 100 ms; null messages, severity 2 and production reports all end this way.
    bool OnlyBeeped() const
    {
        const auto sounds = recorder.sounds();
        return recorder.boxes().empty() && sounds.size() == 1 && !sounds[0].isMessageBeep &&
               sounds[0].typeOrFreq == 1000 && sounds[0].ms == 100;
    }

    MessageBoxRecorder recorder;
    std::vector<int> exits;
};

// Records a failure unless the folder holds exactly one entry, and returns an empty path when it
// holds none.
std::filesystem::path OnlyFileIn(const std::filesystem::path &folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::filesystem::path() : files[0];
}

// The search resumes one past each match, so overlapping matches count: "aa" occurs twice in
// "aaa".
size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

} // namespace

TEST_F(ReportErrorTest, NullMessageOnlyBeepsInEveryMode)
{
    for (int access : {kUserAccessNormal, kUserAccessProduction}) {
        SCOPED_TRACE(access);
        recorder.clear();
        SetReportUserAccess(access);
        // Even severity 10, which ends the run when there is text, only beeps without a message;
        // the exits check after the loop relies on this in both modes.
        ReportErrorText("Source::Method", 10, nullptr);
        EXPECT_TRUE(OnlyBeeped());
        // A null source and null message add a second sound and still no box.
        ReportErrorMessage(nullptr, 3, nullptr);
        EXPECT_EQ(recorder.sounds().size(), 2u);
        EXPECT_TRUE(recorder.boxes().empty());
    }
    EXPECT_TRUE(exits.empty());
}

TEST_F(ReportErrorTest, Severities)
{
    // Severity 2 stays below the box: only the tone.
    ReportError("Source::Method", 2, L"quiet %d", 1);
    EXPECT_TRUE(OnlyBeeped());

    // 0 and 11 give a warning like 3 and 5, so the fatal case is not "10 or above" and not
    // "outside 1 to 9".
    for (int severity : {3, 0, 5, 11}) {
        SCOPED_TRACE(severity);
        recorder.clear();
        ReportError("Source::Method", severity, L"the %s failed", L"load");
        const auto boxes = recorder.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        // Owner 0 because SetUp set no main window.
        EXPECT_EQ(boxes[0].owner, 0u);
        EXPECT_EQ(boxes[0].caption, L"Warning");
        EXPECT_EQ(boxes[0].text, L"the load failed"); // the internal name is logged, not shown
        EXPECT_EQ(boxes[0].style, MB_TOPMOST | MB_ICONINFORMATION);
        const auto sounds = recorder.sounds();
        ASSERT_EQ(sounds.size(), 1u);
        EXPECT_TRUE(sounds[0].isMessageBeep);
        EXPECT_EQ(sounds[0].typeOrFreq, MB_ICONERROR);
    }
    EXPECT_TRUE(exits.empty());

    recorder.clear();
    // Severity 10 switches the caption and icon to error and passes exit code 1 to the hook.
    ReportError("Source::Method", 10, L"broken");
    const auto boxes = recorder.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Error");
    EXPECT_EQ(boxes[0].text, L"broken");
    EXPECT_EQ(boxes[0].style, MB_TOPMOST | MB_ICONERROR);
    EXPECT_EQ(exits, std::vector<int>{1});
}

TEST_F(ReportErrorTest, PrefixTexts)
{
    ReportError(nullptr, 3, L"no source");
    // The debug text is added on its own line in parentheses, with its backslashes turned into
    // slashes.
    SetDebugText(L"C:\\build\\Configuration.xml");
    ReportError("InstallManager::Build", 3, L"copy failed");
    SetDebugText(nullptr);
    ReportError("InstallManager::Build", 3, L"again");
    // A percent sign in a message or an argument is shown as it is.
    ReportError("S", 3, L"%s", L"100% done %d %s");
    // ReportErrorMessage takes its text as it is, not as a format.
    ReportErrorMessage(L"S", 3, L"50% off %s");

    const auto boxes = recorder.boxes();
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[0].text, L"no source");
    // The reporting source is an internal name: the box shows the message, and the debug text
    // (the file being worked on) behind it; a path in the system's own form.
    EXPECT_EQ(boxes[1].text, L"copy failed\n(C:/build/Configuration.xml)");
    EXPECT_EQ(boxes[2].text, L"again");
    EXPECT_EQ(boxes[3].text, L"100% done %d %s");
    EXPECT_EQ(boxes[4].text, L"50% off %s");
}

TEST_F(ReportErrorTest, LongTextsAreCut)
{
    // A message holds 1023 characters; the formatter never cuts early.
    const std::wstring longArgument(3000, L'x');
    // The formatted text is 3000 x followed by "!", 3001 characters; only the first 1023 are kept,
    // so the "!" is lost.
    ReportError("S", 3, L"%s!", longArgument);
    std::wstring expected = std::wstring(1023, L'x');
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_EQ(recorder.boxes()[0].text, expected);

    // The debug text keeps its first 2047 characters.
    SetDebugText(std::wstring(5000, L'd').c_str());
    EXPECT_EQ(GetDebugText().size(), 2047u);
}

TEST_F(ReportErrorTest, Information)
{
    SetReportUserAccess(kUserAccessProduction); // information boxes ignore the access mode
    ReportInformation("ZNX Install", L"usage: %s", L"+branding <name>");
    ReportInformation(nullptr, L"plain");
    // A null text shows no box but still sounds, giving three sounds for two boxes.
    ReportInformationText("S", nullptr);

    const auto boxes = recorder.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, L"Information");
    // Unlike error boxes, information boxes show the source in brackets before the text.
    EXPECT_EQ(boxes[0].text, L"[ZNX Install] usage: +branding <name>");
    EXPECT_EQ(boxes[0].style, MB_TOPMOST | MB_ICONINFORMATION);
    EXPECT_EQ(boxes[1].text, L"plain");
    const auto sounds = recorder.sounds();
    ASSERT_EQ(sounds.size(), 3u);
    EXPECT_TRUE(sounds[0].isMessageBeep);
    EXPECT_EQ(sounds[0].typeOrFreq, MB_OK);
    EXPECT_FALSE(sounds[2].isMessageBeep); // no text: a beep only
    EXPECT_TRUE(exits.empty());
}

TEST_F(ReportErrorTest, ProductionModeLogsInsteadOfShowing)
{
    test::TempDir dir;
    // The report folder beneath the server root must exist; the log file is written there.
    std::filesystem::create_directories(dir.path() / "QORReportServer");
    ASSERT_TRUE(SetSetting(Setting::ServerRoot, dir.systemPath()));
    CreateSessionLog();
    ASSERT_NE(CurrentSessionLog(), nullptr);
    // Nothing is written before the first report.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "QORReportServer"));

    SetReportUserAccess(kUserAccessProduction);
    // With a main window set, a non-fatal production report does not call the exit hook.
    SetReportMainWindow(1); // a main window to close: the run ends through it
    ReportError("XmlDocument::Read", 3, L"bad <value> & more");
    // No box; a beep; the error is logged.
    EXPECT_TRUE(OnlyBeeped());
    EXPECT_TRUE(exits.empty());
    SetReportMainWindow(0);

    // The log is the folder's only file.
    const auto file = OnlyFileIn(dir.path() / "QORReportServer");
    EXPECT_EQ(file.extension(), ".xml");
    std::string text = test::ReadFile(file);
    EXPECT_NE(text.find("<SessionLog"), std::string::npos);
    // The status is set once on the root, however many errors follow.
    EXPECT_EQ(Count(text, "status = \"fail\""), 1u);
    EXPECT_EQ(Count(text, "<Error"), 1u);
    EXPECT_NE(text.find("type = \"XmlDocument::Read\""), std::string::npos);
    EXPECT_NE(text.find("severity = \"non-fatal\""), std::string::npos);
    // The description joins the bracketed source and the message, with <, > and & escaped for XML.
    EXPECT_NE(text.find("description = \"[XmlDocument::Read] bad &lt;value&gt; &amp; more\""),
              std::string::npos);

    // A fatal report rewrites the whole file and ends the run with exit code 1.
    ReportError("XmlAttribute::XmlAttribute", 10, L"too long");
    // The fatal report passes code 1 to the hook even with production access.
    EXPECT_EQ(exits, std::vector<int>{1});
    EXPECT_TRUE(recorder.boxes().empty());
    // The same file, reread: still one status, now two errors, one marked fatal, and the system
    // info added.
    text = test::ReadFile(file);
    EXPECT_EQ(Count(text, "status = \"fail\""), 1u);
    EXPECT_EQ(Count(text, "<Error"), 2u);
    EXPECT_NE(text.find("severity = \"fatal\""), std::string::npos);
    EXPECT_NE(text.find("<SystemInfo"), std::string::npos);

    // Settings outlive the test, so the root is cleared for the tests after it.
    SetSetting(Setting::ServerRoot, L"");
}

TEST_F(ReportErrorTest, ProductionModeWithoutAWritableLogStillEnds)
{
    // The root does not exist, so the log cannot be written; the fatal report must still pass code
    // 1 to the hook.
    ASSERT_TRUE(SetSetting(Setting::ServerRoot, L"/nonexistent/zenolo-test-root"));
    CreateSessionLog();
    SetReportUserAccess(kUserAccessProduction);
    ReportError("S", 10, L"cannot be logged");
    EXPECT_EQ(exits, std::vector<int>{1});
    EXPECT_TRUE(recorder.boxes().empty());

    // Before the framework made a log, a fatal report still ends the run.
    DeleteSessionLog();
    // With no log at all, the hook receives a second code 1.
    ReportError("S", 10, L"no log");
    EXPECT_EQ(exits, (std::vector<int>{1, 1}));
    SetSetting(Setting::ServerRoot, L"");
}

TEST_F(ReportErrorTest, ProductionModeBeforeTheMainWindowEndsTheRun)
{
    // Before a main window exists nothing would close: every report ends the run with exit
    // code 1, so it never carries on with a broken configuration.
    SetReportUserAccess(kUserAccessProduction);
    // Severities 0 and 3 end the run here as well, because SetUp left the main window at 0.
    for (int severity : {3, 0, 5, 10}) {
        SCOPED_TRACE(severity);
        exits.clear();
        ReportError("QORApp::LoadClientConfiguration", severity, L"broken");
        EXPECT_EQ(exits, std::vector<int>{1});
    }
    EXPECT_TRUE(recorder.boxes().empty());
}

TEST_F(ReportErrorTest, PathsAreShownInTheSystemsForm)
{
    struct Case
    {
        int severity;
        const wchar_t *caption;
    };
    for (const Case &c : {Case{3, L"Warning"}, Case{10, L"Error"}}) {
        SCOPED_TRACE(c.severity);
        recorder.clear();
        // The backslash path in the argument reaches the box with slashes, in both the warning and
        // the error case.
        ReportError("QORApp::LoadAppConfiguration", c.severity,
                    L"Could not find the needed configuration file %s.",
                    L"\\home\\ann\\.local\\share\\Zenolo\\Configuration.xml");
        ASSERT_EQ(recorder.boxes().size(), 1u);
        EXPECT_EQ(recorder.boxes()[0].caption, c.caption);
        EXPECT_EQ(recorder.boxes()[0].text,
                  L"Could not find the needed configuration file "
                  L"/home/ann/.local/share/Zenolo/Configuration.xml.");
    }
    recorder.clear();
    // Information boxes turn the path argument into slashes as well.
    ReportInformation("ZNX", L"written to %s", L"\\srv\\zenolo");
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_EQ(recorder.boxes()[0].text, L"[ZNX] written to /srv/zenolo");
}

TEST_F(ReportErrorTest, EveryReportIsAlsoOneLineOnStandardError)
{
    struct Case
    {
        int severity;
        const wchar_t *message;
        const char *line;
    };
    // Line breaks and tabs in the message each become one space, so the first case prints as one
    // line with the path in slashes; severity 2 is printed though it shows no box.
    const Case cases[] = {
        {3, L"the file\n\t\\a\\b.xml\nis missing",
         "severity 3 [Source::Method] the file /a/b.xml is missing\n"},
        {10, L"broken", "severity 10 [Source::Method] broken\n"},
        {2, L"quiet", "severity 2 [Source::Method] quiet\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        testing::internal::CaptureStderr();
        ReportError("Source::Method", c.severity, L"%s", c.message);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
    testing::internal::CaptureStderr();
    // Information reports print with the word "information" in place of a severity.
    ReportInformation("ZNX", L"Configuration is complete!");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "information [ZNX] Configuration is complete!\n");

    // In the unattended mode too, where no box is shown at all.
    SetReportUserAccess(kUserAccessProduction);
    testing::internal::CaptureStderr();
    ReportError("S", 10, L"fatal");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "severity 10 [S] fatal\n");
}

// The echo table through every report sink: a server's answer quoted in a report (as a page
// quotes an address it was offered), a library's line, an information box and the debug text,
// holding the card number, the card code or the password in any form a person could read. On
// standard error, in the box and in the session log (kept in memory, and written to disk in the
// unattended mode) the message is the fixed sentence; the report itself still happens.
TEST_F(ReportErrorTest, NoSinkCarriesAReadableFormOfASecret)
{
    // The temporary root receives the session log file written in production mode.
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "QORReportServer");
    ASSERT_TRUE(SetSetting(Setting::ServerRoot, dir.systemPath()));
    std::wstring password = L"Kq7#vLp2!x";
    // The password is registered by its address; Unwatch at the end takes the same address.
    SecretRegistry::Watch(SecretKind::Password, &password);
    // Each Hold keeps its secret registered for as long as the object lives.
    const SecretRegistry::Hold number(SecretKind::CardNumber, L"3782 822463 10005");
    const SecretRegistry::Hold code(SecretKind::CardCode, L"7391");
    const std::string withheld = ToUtf8(kSecretWithheldText);
    // Each secret in the compact form from which SecretForms builds its readable variants.
    const std::pair<SecretKind, std::string> secrets[] = {
        {SecretKind::CardNumber, "378282246310005"},
        {SecretKind::CardCode, "7391"},
        {SecretKind::Password, "Kq7#vLp2!x"}};
    // The list the output scan compares every sink against.
    SecretList known;
    for (const auto &[kind, text] : secrets)
        known.Add(kind, FromUtf8(text));
    size_t cases = 0;
    for (int access : {kUserAccessNormal, kUserAccessProduction}) {
        CreateSessionLog();
        SetReportUserAccess(access);
        // Main window 1 keeps production-mode warnings from calling the exit hook during the loop.
        SetReportMainWindow(1);
        recorder.clear();
        testing::internal::CaptureStderr();
        for (const auto &[kind, secret] : secrets) {
            for (const test::SecretForm &form : test::SecretForms(secret)) {
                const std::wstring answer = FromUtf8(form.text);
                ReportError("Page::Answer", 3, L"The service offered %s; it is not used.", answer);
                LogInformation("Decoder", answer);
                // Information boxes ignore the access mode, so they are sent only in normal mode;
                // the production branch expects no box at all.
                if (access == kUserAccessNormal) {
                    ReportInformation("ZNX", L"%s", answer);
                    SetDebugText(answer.c_str());
                    ReportError("Installer::Copy", 3, L"a report while the debug text is set");
                    SetDebugText(nullptr);
                }
                // Counted across both modes; the final check makes sure SecretForms produced many
                // forms rather than a near-empty list.
                ++cases;
            }
        }
        const std::string standardError = testing::internal::GetCapturedStderr();
        std::wstring log;
        // The log must be written out before DeleteSessionLog removes it.
        ASSERT_TRUE(CurrentSessionLog()->WriteToString(log));
        DeleteSessionLog();
        std::string written;
        // Only production mode writes the log to disk; in normal mode written stays empty and is
        // still scanned.
        if (access == kUserAccessProduction)
            written = test::ReadFile(OnlyFileIn(dir.path() / "QORReportServer"));
        std::wstring boxes;
        for (const auto &box : recorder.boxes())
            boxes += box.text + L"\n";
        // The report still reaches standard error, carrying the fixed sentence in place of the
        // answer.
        EXPECT_NE(standardError.find("severity 3 [Page::Answer] " + withheld), std::string::npos);
        EXPECT_NE(standardError.find("log [Decoder] " + withheld), std::string::npos);
        if (access == kUserAccessNormal) {
            EXPECT_NE(boxes.find(kSecretWithheldText), std::wstring::npos);
            EXPECT_NE(log.find(L"[Page::Answer] " + std::wstring(kSecretWithheldText)),
                      std::wstring::npos);
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_NE(written.find(withheld), std::string::npos);
        }
        // Each sink is checked twice: by the output scan, and by a raw search for every form's
        // bare text.
        for (const auto &[where, text] :
             {std::pair<const char *, std::wstring>{"standard error", FromUtf8(standardError)},
              {"session log", log},
              {"session log file", FromUtf8(written)},
              {"boxes", boxes}}) {
            SCOPED_TRACE(std::string(where) + " " + std::to_string(access));
            EXPECT_FALSE(HoldsSecretForm(text, known, SecretScanRule::Output)) << ToUtf8(text);
            for (const auto &[kind, secret] : secrets)
                for (const test::SecretForm &form : test::SecretForms(secret))
                    EXPECT_EQ(ToUtf8(text).find(form.bare), std::string::npos) << form.name;
        }
    }
    // SetReportMainWindow and the password registration are undone here because they outlive the
    // test.
    EXPECT_GT(cases, 200u);
    SetReportMainWindow(0);
    SecretRegistry::Unwatch(&password);
    SetSetting(Setting::ServerRoot, L"");
}

namespace {

// Aborts the process when static destructors run while armed.
struct AbortsWhenDestroyed
{
    // Aborting gives a signal, not exit code 1, so an exit code 1 shows that this static
    // destructor never ran.
    ~AbortsWhenDestroyed()
    {
        if (armed)
            std::abort();
    }
    bool armed = false;
};
// Static, so its destructor runs only if the process ends through normal static teardown.
AbortsWhenDestroyed g_destructorGuard;

} // namespace

TEST(ReportErrorExit, FatalFromAWorkerEndsWithCodeOneWithoutStaticDestructors)
{
    // The threadsafe style runs the death test in a freshly started copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            MessageBoxRecorder recorder;
            SetExitHook({}); // the default: leave at once
            g_destructorGuard.armed = true;
            std::thread busy([] {
                // This thread never ends, so busy.join() never returns; the child can exit only if
                // the fatal report on the worker ends the process without waiting for other
                // threads.
                for (;;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            std::thread worker([] { ReportError("Worker::Run", 10, L"fatal"); });
            worker.join();
            busy.join();
        },
        testing::ExitedWithCode(1), "");
}
