#pragma once
// What every window of the main program shares: the screen metrics that fit the fixed design
// space (1000 by 698 pixels) to the user's screen, the font ratio that shrinks skinned fonts on
// small or high-dpi screens, one layout constant, and the three field styles of the pages. Written
// at start-up on the UI thread, read everywhere afterwards.
//
// Layout rectangles are never scaled: they are pixels of the main window's client area. Only the
// main window's size, the point size of palette-style fonts and DragIconOffset follow the screen.

#include "platform/ui/Geometry.h"

namespace zenolo {

class CPaletteStyle;

struct ScreenMetrics
{
    int clientWidth = 1280; // the main window's client area after the fit
    int clientHeight = 1024;
    int designWidth = 1280; // the application sets 1000 by 698 before any fit
    int designHeight = 1024;
    int frameX = 0; // what the main window's frame and caption add to a client size
    int frameY = 0;
    int scaleNumerator = 1; // fitted client / design (the limiting side), not reduced
    int scaleDenominator = 1;
    int fontNumerator = 100; // ratio by which palette-style fonts shrink
    int fontDenominator = 100;
    // The pair only the intro window's fit uses; its design size never changes.
    int referenceClientWidth = 1280;
    int referenceClientHeight = 1024;
    int referenceDesignWidth = 1280;
    int referenceDesignHeight = 1024;
    int referenceFrameX = 0;
    int referenceFrameY = 0;
};

// The process-wide metrics.
ScreenMetrics &UiMetrics();
// Pixels from the top of a dragged thumbnail cell to the top of the 48 by 48 drag icon.
int &DragIconOffset();

// What the fit reads from the screen.
struct ScreenFacts
{
    Rect workArea;      // right and bottom just outside
    int frameWidth = 4; // the window frame's width and height, the title bar's height
    int frameHeight = 4;
    int captionHeight = 23;
    int osMajorVersion = 6; // from 6 on, frames count once
    int dpiX = 96;
};
ScreenFacts ReadScreenFacts();

// The factor (at most 1) by which the whole main window is scaled so that a client of the design
// size and the frame fit the work area: on a screen smaller than the design, every page keeps its
// layout and every control stays on the screen. Rounded down to thousandths.
double WindowScaleForScreen(const ScreenFacts &facts, int designWidth, int designHeight);
// The factor by which the main window is shown on the screen (1: at its own size). Set by
// InitializeUiGlobals on a real screen whose work area is smaller than the design and frame:
// then the client is the design size, the font ratio 100/100, and the main window is shown
// scaled (Window::ShowScaled).
double &MainWindowScale();

// Start-up: FitDesignToScreen, the main window's scale (MainWindowScale), then
// ScaleLayoutConstants.
void InitializeUiGlobals();
void ReleaseUiGlobals();
// Fills the three field styles from "FIELD_SMALL", "FIELD_NORMAL" and "FIELD_LARGE".
void LoadFieldStyles();
CPaletteStyle &FieldStyleSmall();
CPaletteStyle &FieldStyleNormal();
CPaletteStyle &FieldStyleLarge();

// Fits the design size into the work area: client size, frame size, scale and font ratio.
void FitDesignToScreen();
void FitDesignToScreen(const ScreenFacts &facts);
// The same fit over the reference pair (design size 1280 by 1024), run by the intro window first.
void FitIntroWindowToScreen();
void FitIntroWindowToScreen(const ScreenFacts &facts);

// A rectangle of the size centred in the work area's extent (its own left and top are not
// added). Right and bottom are the last pixels inside: right = left + width - 1.
Rect CenterRectInWorkArea(int width, int height);
Rect CenterRectInWorkArea(const ScreenFacts &facts, int width, int height);

// A font size in tenths of a point, shrunk by the font ratio; never below 60 (6 points).
int ScaleFontSize(int size);
// DragIconOffset follows the scale when the fitted client is below the design height.
void ScaleLayoutConstants();

// The main window's client size: the fitted client size, or the design size when that is
// smaller in both directions.
Size MainClientSize();

} // namespace zenolo
