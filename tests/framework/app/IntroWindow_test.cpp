// The intro window shows the splash bitmap the program carries: the title, the line beneath it
// and the version line are drawn into it, and the window shows it from its position (1, 1).

#include "framework/app/IntroWindow.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessagePump.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

using namespace zenolo;

namespace {

// Pixels of the region bright enough to be the white of the splash's words.
int WhitePixels(const QImage &image, const QRect &region)
{
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.red() > 230 && c.green() > 230 && c.blue() > 230 ? 1 : 0;
        }
    return count;
}

TEST(IntroWindow, TheSplashCarriesItsWordsAndTheWindowShowsIt)
{
    const QImage splash = IntroWindow::SplashBitmap();
    ASSERT_EQ(splash.size(), QSize(1000, 698));
    // The gradient from deep blue at the top left to amber at the bottom right.
    EXPECT_LT(splash.pixelColor(2, 2).red(), 40);
    EXPECT_GT(splash.pixelColor(2, 2).blue(), 40);
    EXPECT_GT(splash.pixelColor(995, 693).red(), 200);
    // The title, the line beneath it and the version line are written in white; the film strip
    // between them holds none.
    EXPECT_GT(WhitePixels(splash, QRect(250, 180, 500, 80)), 4000);
    EXPECT_GT(WhitePixels(splash, QRect(100, 272, 800, 36)), 1500);
    EXPECT_GT(WhitePixels(splash, QRect(800, 642, 180, 26)), 150);
    EXPECT_EQ(WhitePixels(splash, QRect(0, 432, 1000, 116)), 0);

    IntroWindow intro;
    ASSERT_TRUE(intro.CreateIntro());
    intro.Show();
    PumpPendingMessages();
    QWidget *w = intro.widget();
    ASSERT_NE(w, nullptr);
    const QImage shown = w->grab().toImage().convertToFormat(QImage::Format_RGB888);
    ASSERT_GE(shown.width(), 100);
    ASSERT_GE(shown.height(), 100);
    int differing = 0;
    for (int y = 0; y < shown.height() && y + 1 < splash.height(); y += 7)
        for (int x = 0; x < shown.width() && x + 1 < splash.width(); x += 7)
            differing += shown.pixel(x, y) != splash.pixel(x + 1, y + 1) ? 1 : 0;
    EXPECT_EQ(differing, 0);
    intro.Hide();
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
