// The capability check: each flag from an injected probe (the other flags still evaluated), the
// temporary engine, and the real check on this machine with a real window giving nothing missing.
#include "render/CHardwareCap.h"
#include "render/CRenderEngine.h"

#include "platform/gfx/GfxDevice.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

using namespace zenolo;

namespace {

// A simulated machine whose defaults pass every probe, so each case changes only what it tests;
// engines counts calls to the engine probe.
struct Machine
{
    bool runtime = true;
    HRESULT engine = S_OK;
    int shaderMajor = 3, shaderMinor = 0;
    bool mp3Demuxer = true, mpegDemuxer = true, mp3Decoder = true;
    bool movDemuxer = true, h264Decoder = true;
    int engines = 0;
};

// The probes capture m by reference, so m must outlive them and any CHardwareCap built from them,
// and later changes to m are still seen.
CHardwareCap::Probes ProbesFor(Machine &m)
{
    CHardwareCap::Probes p;
    // Reports version 3.0 whatever the machine, and an empty name with false when the runtime is
    // absent.
    p.runtime = [&m](int *major, int *minor, std::wstring *name) {
        *major = 3, *minor = 0;
        *name = m.runtime ? L"test runtime" : L"";
        return m.runtime;
    };
    // Counting calls shows whether the check created the engine at all: 0 is expected with no
    // runtime or no window.
    p.initializeEngine = [&m](CRenderEngine &, WindowHandle) {
        ++m.engines;
        return m.engine;
    };
    p.shaderModel = [&m](CRenderEngine &, int *major, int *minor) {
        *major = m.shaderMajor, *minor = m.shaderMinor;
    };
    p.demuxer = [&m](const char *name) {
        const std::string n = name;
        // Names other than mp3, mpeg and mov are reported absent.
        return n == "mp3" ? m.mp3Demuxer : n == "mpeg" ? m.mpegDemuxer : n == "mov" ? m.movDemuxer : false;
    };
    p.decoder = [&m](const char *name) {
        const std::string n = name;
        // Both mp3 and mp3float answer from the one mp3Decoder field.
        return (n == "mp3" || n == "mp3float") ? m.mp3Decoder : n == "h264" ? m.h264Decoder : false;
    };
    return p;
}

} // namespace

TEST(CHardwareCap, EachMissingPartSetsItsFlag)
{
    // window goes to Check, flags is the expected GetFlags value and engines the expected count of
    // engine probe calls.
    struct Case
    {
        const char *name;
        void (*change)(Machine &);
        WindowHandle window;
        uint32_t flags;
        int engines;
    } cases[] = {
        {"nothing missing", [](Machine &) {}, 7, 0, 1},
        {"no runtime skips the device", [](Machine &m) { m.runtime = false; }, 7, 0x1, 0},
        {"no window", [](Machine &) {}, 0, 0x2, 0},
        {"no device on the window", [](Machine &m) { m.engine = E_FAIL; }, 7, 0x10, 1},
        {"shader model 1.4", [](Machine &m) { m.shaderMajor = 1, m.shaderMinor = 4; }, 7, 0x2, 1},
        {"shader model 2.0 is enough", [](Machine &m) { m.shaderMajor = 2, m.shaderMinor = 0; }, 7, 0, 1},
        {"no MP3 demuxer", [](Machine &m) { m.mp3Demuxer = false; }, 7, 0x4, 1},
        {"no MPEG demuxer", [](Machine &m) { m.mpegDemuxer = false; }, 7, 0x4, 1},
        {"no MP3 decoder", [](Machine &m) { m.mp3Decoder = false; }, 7, 0x4, 1},
        {"no MP4 demuxer", [](Machine &m) { m.movDemuxer = false; }, 7, 0x8, 1},
        {"no H.264 decoder", [](Machine &m) { m.h264Decoder = false; }, 7, 0x8, 1},
        {"several at once",
         [](Machine &m) {
             // Three failures expect the OR of their single bits, 0x2 | 0x4 | 0x8 = 0xE, with the
             // engine still created once, so one failure does not stop the other checks.
             m.shaderMajor = 1;
             m.h264Decoder = false;
             m.mp3Decoder = false;
         },
         7, 0x2 | 0x4 | 0x8, 1},
    };
    // A fresh Machine and CHardwareCap per case keep flags from carrying over; Check must return
    // true exactly when no flag is set.
    for (const Case &c : cases) {
        Machine machine;
        c.change(machine);
        CHardwareCap cap(ProbesFor(machine));
        EXPECT_EQ(cap.Check(c.window), c.flags == 0) << c.name;
        EXPECT_EQ(cap.GetFlags(), c.flags) << c.name;
        EXPECT_EQ(machine.engines, c.engines) << c.name;
    }
}

TEST(CHardwareCap, RuntimeCheckNeedsItsOutArgumentsAndTheNamedFile)
{
    Machine machine;
    CHardwareCap cap(ProbesFor(machine));
    int major = 0, minor = 0;
    std::wstring letter;
    // With all out arguments and no file name the call returns 0 and copies the runtime name; a
    // null major or a file that does not exist gives 31.
    EXPECT_EQ(cap.CheckDirectX(&major, &minor, &letter, nullptr), 0);
    EXPECT_EQ(letter, L"test runtime");
    EXPECT_EQ(cap.CheckDirectX(nullptr, &minor, &letter, nullptr), 31);
    EXPECT_EQ(cap.CheckDirectX(&major, &minor, &letter, L"/no/such/library.so"), 31);
    // Without the engine of a check there is no device to ask.
    EXPECT_FALSE(cap.CheckPixelShader(2, 0));
}

TEST(CHardwareCap, NamesAndTheInstallerThatRunsNothing)
{
    CHardwareCap cap;
    EXPECT_EQ(cap.GetTypeCode(), 0);
    EXPECT_STREQ(cap.GetElementName(), L"HardwareCap");
    EXPECT_TRUE(cap.IsElementName(L"hardwarecap"));
    EXPECT_TRUE(cap.IsType(0));
    EXPECT_TRUE(IsWindowsVistaOrLater());
    EXPECT_EQ(InstallDirectX(L"http://127.0.0.1:1/redist?file=setup", 0), -1);
}

TEST(CHardwareCap, ThisMachineHasEverythingAPreviewNeeds)
{
    // Skipped rather than failed without an EGL device, since this case uses the real probes on a
    // real window.
    if (!GfxDevice::IsAvailable())
        GTEST_SKIP() << "no EGL device";
    Window window;
    ASSERT_TRUE(window.Create());
    CHardwareCap cap;
    EXPECT_TRUE(cap.Check(window.handle()));
    EXPECT_EQ(cap.GetFlags(), 0u);
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The Application is made after InitGoogleTest has taken gtest's flags out of argv, and lives
    // through RUN_ALL_TESTS so tests can create windows.
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
