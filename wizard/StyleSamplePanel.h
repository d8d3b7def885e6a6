#pragma once
// The sample player of the two style pages: the media player with the style's sample video and
// still picture, the rewind, play and pause buttons (play and pause share one place, at most one
// of them shows) and the volume slider tied to the player; plus the title and summary labels
// the sample's texts go to. Both pages own one and forward their commands to it.
//
// Attributes read from the main product's requirements: `sample` (the video), `thumbnail` (the
// still picture shown while the video is stopped), `label` (title), `summary`.

#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/CWMPlayer.h"

#include <string>
#include <vector>

namespace zenolo {

class QORBuildRequirements;
class XmlElement;

// Command ids of the style pages.
inline constexpr int kCmdRewind = 8528;
inline constexpr int kCmdPlay = 8529;
inline constexpr int kCmdPause = 8531;
inline constexpr int kCmdVolume = 8532;
inline constexpr int kCmdPhotoTips = 8533;
inline constexpr int kCmdStart = 8534;
inline constexpr int kCmdProductList = 8535;

class StyleSamplePanel
{
public:
    ~StyleSamplePanel();

    // The player ("SAMPLE_BACKGROUND" at 59, 215, 459, 515), the buttons and the slider over the
    // page's background. When the player cannot be made the error "MSG_WMP_CREATE_FAILED" is
    // shown and the process ends.
    void Create(WindowHandle page, const Bitmap *pageBackground);
    void DestroyWindows();

    // The sample, its still picture and texts of the product, each only when present. Relative
    // paths are taken inside the product's own style folder.
    void Load(QORBuildRequirements *product);
    // The path a `sample` or `thumbnail` value names (relative ones inside the product's folder).
    static std::wstring MediaPath(const XmlElement *product, const std::wstring &value);

    // Commands.
    void OnPlay();
    void OnPause();
    void OnRewind();
    void OnPlayerDone();
    // Starts playing as a page shows: pause shown, play hidden; resumes a paused sample.
    void StartOnShow();

    CWMPlayer player;
    CPushButtonCtrl rewind;
    CPushButtonCtrl play;
    CPushButtonCtrl pause;
    CVolumeSlider volume;
    CTitleCtrl title;
    CTitleCtrl summary;
};

// The picture files the style pages show of the product: the sample's still picture and the
// overlay image (for decoding them ahead).
std::vector<std::wstring> StylePagePictureFiles(QORBuildRequirements *product);

// The overlay image of the style pages: the `foregroundImage` of the element whose `id` is
// "COLLATERAL_SAMPLE" among the product's requirements; empty when there is none.
std::wstring CollateralSampleImage(QORBuildRequirements *product);

} // namespace zenolo
