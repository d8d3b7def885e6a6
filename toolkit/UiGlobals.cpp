#include "toolkit/UiGlobals.h"

#include "platform/ui/Screen.h"
#include "toolkit/CPaletteStyle.h"

#include <algorithm>
#include <cmath>

namespace zenolo {

namespace {

ScreenMetrics g_metrics;
int g_dragIconOffset = 4;

// The fit of one design size into the work area. Scale and font ratio are shared by both fits.
void Fit(const ScreenFacts &facts, int &clientWidth, int &clientHeight, int designWidth,
         int designHeight, int &frameX, int &frameY)
{
    ScreenMetrics &m = g_metrics;
    if (facts.osMajorVersion >= 6) {
        frameX = facts.frameWidth + 4;
        frameY = facts.frameHeight + facts.captionHeight + 4;
    } else {
        frameX = 2 * facts.frameWidth + 4;
        frameY = 2 * facts.frameHeight + facts.captionHeight + 4;
    }
    // The work area's right and bottom lie just outside it.
    clientWidth = facts.workArea.right - frameX - facts.workArea.left + 1;
    clientHeight = facts.workArea.bottom - frameY - facts.workArea.top + 1;

    const double heightRatio = double(clientHeight) / double(designHeight);
    const double widthRatio = double(clientWidth) / double(designWidth);
    if (heightRatio > widthRatio) {
        clientHeight = designHeight * clientWidth / designWidth;
        m.scaleNumerator = clientWidth;
        m.scaleDenominator = designWidth;
    } else if (heightRatio < widthRatio) {
        clientWidth = designWidth * clientHeight / designHeight;
        m.scaleNumerator = clientHeight;
        m.scaleDenominator = designHeight;
    }
    if (clientHeight < designHeight) {
        m.fontNumerator = clientHeight;
        m.fontDenominator = designHeight;
    }
    // On a screen above 96 dpi fonts shrink once more, on whatever ratio is current.
    if (facts.dpiX > 96) {
        m.fontNumerator = m.fontNumerator * 96 / 100;
        m.fontDenominator = m.fontDenominator * facts.dpiX / 100;
    }
}

} // namespace

ScreenMetrics &UiMetrics()
{
    return g_metrics;
}

int &DragIconOffset()
{
    return g_dragIconOffset;
}

ScreenFacts ReadScreenFacts()
{
    ScreenFacts facts;
    facts.workArea = GetWorkArea();
    facts.frameWidth = GetSystemMetrics(SM_CXFRAME);
    facts.frameHeight = GetSystemMetrics(SM_CYFRAME);
    facts.captionHeight = GetSystemMetrics(SM_CYCAPTION);
    facts.osMajorVersion = GetOsMajorVersion();
    facts.dpiX = GetLogicalDpiX();
    return facts;
}

CPaletteStyle &FieldStyleSmall()
{
    static CPaletteStyle style;
    return style;
}

CPaletteStyle &FieldStyleNormal()
{
    static CPaletteStyle style;
    return style;
}

CPaletteStyle &FieldStyleLarge()
{
    static CPaletteStyle style;
    return style;
}

double &MainWindowScale()
{
    static double scale = 1.0;
    return scale;
}

void InitializeUiGlobals()
{
    const ScreenFacts facts = ReadScreenFacts();
    FitDesignToScreen(facts);
    // On a screen a person sees whose work area is smaller than the window, the main window is
    // shown scaled down as a whole: its client keeps the design size, so every page keeps its
    // layout and every control stays on the screen, and fonts are not shrunk a second time.
    ScreenMetrics &m = UiMetrics();
    const double scale = WindowScaleForScreen(facts, m.designWidth, m.designHeight);
    if (scale < 1.0 && HasRealScreen()) {
        MainWindowScale() = scale;
        m.clientWidth = m.designWidth;
        m.clientHeight = m.designHeight;
        m.fontNumerator = 100;
        m.fontDenominator = 100;
    }
    ScaleLayoutConstants();
}

void ReleaseUiGlobals()
{
    // The field styles hold pictures and fonts of the skin; they go before the skin does.
    FieldStyleSmall().Clear();
    FieldStyleNormal().Clear();
    FieldStyleLarge().Clear();
}

void LoadFieldStyles()
{
    FieldStyleSmall().Load(L"FIELD_SMALL");
    FieldStyleNormal().Load(L"FIELD_NORMAL");
    FieldStyleLarge().Load(L"FIELD_LARGE");
}

double WindowScaleForScreen(const ScreenFacts &facts, int designWidth, int designHeight)
{
    if (designWidth <= 0 || designHeight <= 0)
        return 1.0;
    const int frameX = facts.osMajorVersion >= 6 ? facts.frameWidth + 4 : 2 * facts.frameWidth + 4;
    const int frameY = facts.osMajorVersion >= 6
                           ? facts.frameHeight + facts.captionHeight + 4
                           : 2 * facts.frameHeight + facts.captionHeight + 4;
    const double width = double(facts.workArea.Width() - frameX) / designWidth;
    const double height = double(facts.workArea.Height() - frameY) / designHeight;
    const double factor = std::min({1.0, width, height});
    if (factor <= 0.0)
        return 1.0;
    return std::floor(factor * 1000.0) / 1000.0;
}

void FitDesignToScreen()
{
    FitDesignToScreen(ReadScreenFacts());
}

void FitDesignToScreen(const ScreenFacts &facts)
{
    ScreenMetrics &m = g_metrics;
    // The main window's fonts follow the main window's own fit. The intro window's fit (against
    // its 1280 x 1024 reference) says nothing of it: carried over, it shrank the text of every
    // field on any screen under about 1060 pixels (a 1366 x 768 laptop, a 1920 x 1200 screen at
    // 150 %) while the page around it kept its size, and applied the dpi step twice.
    m.fontNumerator = 100;
    m.fontDenominator = 100;
    Fit(facts, m.clientWidth, m.clientHeight, m.designWidth, m.designHeight, m.frameX, m.frameY);
}

void FitIntroWindowToScreen()
{
    FitIntroWindowToScreen(ReadScreenFacts());
}

void FitIntroWindowToScreen(const ScreenFacts &facts)
{
    ScreenMetrics &m = g_metrics;
    Fit(facts, m.referenceClientWidth, m.referenceClientHeight, m.referenceDesignWidth,
        m.referenceDesignHeight, m.referenceFrameX, m.referenceFrameY);
}

Rect CenterRectInWorkArea(int width, int height)
{
    return CenterRectInWorkArea(ReadScreenFacts(), width, height);
}

Rect CenterRectInWorkArea(const ScreenFacts &facts, int width, int height)
{
    Rect r;
    r.left = (facts.workArea.Width() - width) / 2;
    r.top = (facts.workArea.Height() - height) / 2;
    r.right = r.left + width - 1;
    r.bottom = r.top + height - 1;
    return r;
}

int ScaleFontSize(int size)
{
    const ScreenMetrics &m = g_metrics;
    if (m.fontNumerator < m.fontDenominator)
        size = size * m.fontNumerator / m.fontDenominator;
    return size < 60 ? 60 : size;
}

void ScaleLayoutConstants()
{
    const ScreenMetrics &m = g_metrics;
    if (m.scaleNumerator < m.scaleDenominator && m.clientHeight < m.designHeight)
        g_dragIconOffset = g_dragIconOffset * m.scaleNumerator / m.scaleDenominator;
}

Size MainClientSize()
{
    const ScreenMetrics &m = g_metrics;
    if (m.designWidth < m.clientWidth && m.designHeight < m.clientHeight)
        return {m.designWidth, m.designHeight};
    return {m.clientWidth, m.clientHeight};
}

} // namespace zenolo
