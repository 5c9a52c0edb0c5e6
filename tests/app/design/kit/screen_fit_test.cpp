/*
 * Checks that a window, title bar and borders included, is kept within the usable part of a
 * screen. The first test feeds plain rectangles to windowGeometryWithin and needs no window. The
 * second takes a real widget through fitWindowToScreen and checks its size both before showing,
 * when no frame is known yet, and after.
 */
#include "app/design/kit/screen_fit.h"

#include "tests/support/app/wait_until.h"

#include <gtest/gtest.h>

#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace brevanta {
namespace {

TEST(ScreenFitTest, TheWindowAndItsFrameStayOnTheAvailablePartOfTheScreen)
{
    const QRect screen(0, 0, 1366, 768);
    const QRect belowPanel(0, 30, 1366, 738);
    const QMargins titled(1, 20, 1, 1);
    // `current` and `fitted` leave out the frame. In the first case the height becomes 768 - 20 -
    // 1 = 747; in the fourth the corner moves to 1366 - 1 - 800 = 565 and 768 - 1 - 600 = 167.
    const struct
    {
        const char *name;
        QRect current;
        QSize wanted;
        QRect available;
        QMargins frame;
        QRect fitted;
    } cases[] = {
        {"studio under a title bar", {1, 20, 1280, 768}, {1280, 800}, screen, titled, {1, 20, 1280, 747}},
        {"remote control under a title bar", {443, 20, 480, 768}, {480, 860}, screen, titled, {443, 20, 480, 747}},
        {"already fitting", {100, 100, 800, 600}, {800, 600}, screen, titled, {100, 100, 800, 600}},
        {"frame off the right and bottom", {1000, 500, 800, 600}, {800, 600}, screen, titled, {565, 167, 800, 600}},
        {"frame off the top left", {-50, 5, 800, 600}, {800, 600}, screen, titled, {1, 20, 800, 600}},
        {"without a frame", {0, 0, 1280, 768}, {1280, 800}, screen, {}, {0, 0, 1280, 768}},
        {"below a panel", {0, 0, 1280, 738}, {1280, 800}, belowPanel, titled, {1, 50, 1280, 717}},
    };
    for (const auto &each : cases) {
        const QRect fitted = windowGeometryWithin(each.current, each.wanted, each.available, each.frame);
        EXPECT_EQ(fitted, each.fitted) << each.name;
        EXPECT_TRUE(each.available.contains(fitted.marginsAdded(each.frame))) << each.name;
    }
}

TEST(ScreenFitTest, AShownWindowIsShrunkAndMovedUntilItsFrameFitsTheScreen)
{
    QWidget window;
    fitWindowToScreen(window, QSize(4000, 3000));
    const QRect available = window.screen()->availableGeometry();
    EXPECT_EQ(window.size(), available.size());
    // As large as the whole available area, the window now hangs half off the right and bottom, so
    // it must move as well as shrink.
    window.move(available.topLeft() + QPoint(available.width() / 2, available.height() / 2));
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle()->isExposed() && available.contains(window.frameGeometry()); }))
        << "at " << window.frameGeometry().x() << "," << window.frameGeometry().y();
    // With empty margins the size check below would merely repeat the one made before showing.
    EXPECT_FALSE(window.windowHandle()->frameMargins().isNull()) << "the test platform frames its windows";
    EXPECT_EQ(window.size(), available.marginsRemoved(window.windowHandle()->frameMargins()).size());
}

} // namespace
} // namespace brevanta
