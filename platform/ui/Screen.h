#pragma once
// The screen as the layout code reads it: the primary screen's work area (a Rect whose right and
// bottom lie just outside it), its horizontal logical dpi, the metrics of window frames and
// title bars, and the version of the windowing system the frame metrics follow.

#include "platform/ui/Geometry.h"

namespace zenolo {

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;

// Rect of the primary screen less panels; 0,0,1280,1024 without a screen.
Rect GetWorkArea();
// Logical dots per inch, horizontally; 96 without a screen.
int GetLogicalDpiX();
// The frame, caption and screen metrics the layout code asks for.
int GetSystemMetrics(int index);
// The major version the frame metrics follow: 6, frames counted once.
int GetOsMajorVersion();
// What a top-level frame with a title bar adds to a client size: the frame counted once plus
// four pixels across, and the frame, the title bar and four pixels down.
Size GetFrameExtent();

// Whether windows here go to a screen a person sees (not the offscreen platform of tests and
// servers, whose screen is a stand-in).
bool HasRealScreen();

} // namespace zenolo
