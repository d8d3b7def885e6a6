// The presenter that puts the video nodes' pictures into their textures: allocation on the
// engine's device (four-character formats get the display's format, a larger second request
// reallocates), surface look-ups checked against the array, presenting only while the node plays
// or is paused, and the release.
#include "render/CCustomWizard.h"
#include "render/CVideoSubgraph.h"

#include "platform/gfx/GfxDevice.h"
#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

using namespace zenolo;

namespace {

// Each test starts with a presenter bound to a fresh 64x48 device and a video node that has a
// source. When no EGL device can be made, the test is skipped instead of failing.
class CCustomWizardTest : public testing::Test
{
protected:
    void SetUp() override
    {
        device = GfxDevice::Create(64, 48);
        if (!device)
            GTEST_SKIP() << "no EGL device";
        presenter.SetDevice(device.get());
        node.SetSource(L"clip.mp4");
    }

    // The tests read from this recorder to count the message boxes shown during the test and to
    // check their text.
    MessageBoxRecorder boxes;
    // The device is declared before the presenter, so the presenter is destroyed first. The
    // presenter holds only the raw pointer that SetDevice received.
    std::unique_ptr<GfxDevice> device;
    CCustomWizard presenter;
    CVideoSubgraph node;
};

// Both methods pair SetState with SyncPresenting. The presenting test uses them to move the node
// into and out of the playing state.
class PresentingNode : public CVideoSubgraph
{
public:
    void Play()
    {
        SetState(RENDER_STATE_PLAYING);
        SyncPresenting();
    }
    void Idle()
    {
        SetState(0);
        SyncPresenting();
    }
};

} // namespace

TEST_F(CCustomWizardTest, AllocationMakesAnOpaqueBlackTextureOfTheVideosSize)
{
    VideoAllocation info;
    info.width = 40;
    info.height = 30;
    info.format = kMediaFormatA8R8G8B8;
    int count = 2;
    // info is also an output: the call fills in flags, and the test expects the offscreen-surface
    // flag.
    ASSERT_EQ(presenter.InitializeDevice(&node, info, &count), S_OK);
    EXPECT_EQ(info.flags, CCustomWizard::kOffscreenSurface);
    // The node records the requested count of 2 as its surface count, and it takes its source size
    // from the 40x30 request.
    EXPECT_EQ(node.GetSurfaceCount(), 2);
    EXPECT_EQ(node.GetSourceWidth(), 40);
    EXPECT_EQ(node.GetSourceHeight(), 30);
    auto texture = node.GetTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Format(), GfxFormat::A8R8G8B8);
    // Row 29, column 39 is the last pixel of the 40x30 picture. Finding opaque black there shows
    // that the whole area was filled, not only the first pixel.
    GfxLockedRect rect = texture->LockRect(0, true);
    EXPECT_EQ(rect.Row(29)[39], 0xff000000u);
}

TEST_F(CCustomWizardTest, FourCharacterCodeFormatsGetTheDisplaysFormat)
{
    VideoAllocation info;
    info.width = 16;
    info.height = 16;
    // A four-character code is not a device format, so the texture takes the display's X8R8G8B8
    // format instead.
    info.format = MakeFourCc('Y', 'U', 'Y', '2');
    int count = 1;
    ASSERT_EQ(presenter.InitializeDevice(&node, info, &count), S_OK);
    EXPECT_EQ(node.GetTexture()->Format(), GfxFormat::X8R8G8B8);
}

TEST_F(CCustomWizardTest, SurfaceLookUpsAreCheckedAndALargerCountReallocates)
{
    VideoAllocation info;
    info.width = 8;
    info.height = 8;
    int count = 1;
    ASSERT_EQ(presenter.InitializeDevice(&node, info, &count), S_OK);
    std::shared_ptr<GfxSurface> surface;
    EXPECT_EQ(presenter.GetSurface(&node, 0, 0, &surface), S_OK);
    EXPECT_NE(surface, nullptr);
    // With one surface allocated, index 1 is one past the end and -1 is negative. Both are
    // rejected with E_INVALIDARG.
    EXPECT_EQ(presenter.GetSurface(&node, 1, 0, &surface), E_INVALIDARG);
    EXPECT_EQ(presenter.GetSurface(&node, -1, 0, &surface), E_INVALIDARG);
    // Asking for three surfaces after one must reallocate, so indexes 1 and 2 become valid.
    count = 3;
    ASSERT_EQ(presenter.InitializeDevice(&node, info, &count), S_OK);
    for (int i = 0; i < 3; ++i) {
        // The pointer is cleared before each call, so a non-null result can only come from that
        // call.
        surface.reset();
        EXPECT_EQ(presenter.GetSurface(&node, i, 0, &surface), S_OK);
        EXPECT_NE(surface, nullptr) << i;
    }
}

TEST_F(CCustomWizardTest, WithoutADeviceTheAllocationIsReportedAndFails)
{
    // Without a device, InitializeDevice returns E_FAIL and shows exactly one message box.
    presenter.SetDevice(nullptr);
    VideoAllocation info;
    info.width = 8;
    info.height = 8;
    int count = 1;
    EXPECT_EQ(presenter.InitializeDevice(&node, info, &count), E_FAIL);
    auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, L"Could not obtain 3d device.");
}

TEST_F(CCustomWizardTest, PicturesArePresentedOnlyWhileTheNodePlaysOrIsPaused)
{
    PresentingNode playing;
    VideoAllocation info;
    info.width = 4;
    info.height = 2;
    int count = 1;
    ASSERT_EQ(presenter.InitializeDevice(&playing, info, &count), S_OK);
    MediaVideoFrame frame;
    frame.width = 4;
    frame.height = 2;
    frame.pixels = {0xff112233, 0xff445566, 0xff778899, 0xffaabbcc,
                    0xff010203, 0xff040506, 0xff070809, 0xff0a0b0c};
    // A new node is neither playing nor paused, so presenting fails until Play is called.
    EXPECT_EQ(presenter.PresentImage(&playing, frame), E_FAIL); // not playing yet
    playing.Play();
    ASSERT_EQ(presenter.PresentImage(&playing, frame), S_OK);
    {
        // The lock lives only inside this block, so it is released before the node goes idle and
        // is presented to again.
        GfxLockedRect rect = playing.GetTexture()->LockRect(0, true);
        // Row 0, index 1 is the frame's second pixel. Row 1, index 3 is pixel 1*4+3 = 7, the
        // eighth. So the pixels are copied in row order, without reordering the channels.
        EXPECT_EQ(rect.Row(0)[1], 0xff445566u);
        EXPECT_EQ(rect.Row(1)[3], 0xff0a0b0cu);
    }
    playing.Idle();
    EXPECT_EQ(presenter.PresentImage(&playing, frame), E_FAIL);
    EXPECT_EQ(presenter.PresentImage(nullptr, frame), E_FAIL);
}

TEST_F(CCustomWizardTest, TerminateReleasesTheTextureEvenWithoutSurfaces)
{
    VideoAllocation info;
    info.width = 8;
    info.height = 8;
    // A count of 0 still produces a texture, which lets the test check that TerminateDevice
    // releases it when there are no surfaces.
    int count = 0;
    ASSERT_EQ(presenter.InitializeDevice(&node, info, &count), S_OK);
    ASSERT_NE(node.GetTexture(), nullptr);
    EXPECT_EQ(presenter.TerminateDevice(&node), S_OK);
    EXPECT_EQ(node.GetTexture(), nullptr);
    std::shared_ptr<GfxSurface> surface;
    // After TerminateDevice, even index 0 is rejected, because no surfaces remain.
    EXPECT_EQ(presenter.GetSurface(&node, 0, 0, &surface), E_INVALIDARG);
}
