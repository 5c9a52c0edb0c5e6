/*
 * Checks how AppearanceApp dresses a screen: it lays the palette chosen in an AppearanceController
 * over a base theme and passes colours, fonts and a style sheet down to the widgets inside. A
 * frame given no controller makes its own, and much of the testing concerns which controller the
 * frame follows and which one it destroys. Colours are read from widget palettes, so no pixels are
 * compared.
 */
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/host/desktop_version_label.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

namespace brevanta {
namespace {

// Reads the colour that the widget's palette resolves to, inherited values included, not what was
// painted.
QColor windowColour(const QWidget &widget)
{
    return widget.palette().color(QPalette::Window);
}

TEST(AppearanceApp, LaysTheAppliedPaletteOverTheBaseAndBackOnEveryNotification)
{
    const auto controller = AppearanceController::memory();
    AppearanceTheme base = materialTheme(courseSansFamily);
    // An arbitrary colour, so that finding it on the screen shows that it came from this base.
    base.windowBackground = 0xFF102030;
    auto *screen = new QLabel;
    auto *muted = new QLabel(screen);
    // Set before the frame is built, so its first styling already sees the role; the role changes
    // the text colour and leaves the background alone.
    muted->setProperty("role", QStringLiteral("muted"));
    AppearanceApp frame(controller.get(), screen, base, QStringLiteral("Kelvaro"));
    frame.show();

    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Kelvaro"));
    EXPECT_EQ(windowColour(*screen), QColor::fromRgba(0xFF102030));
    EXPECT_FALSE(frame.theme().applied);

    test::runTask(controller->apply(QStringLiteral("sand")));
    EXPECT_EQ(windowColour(*screen), QColor::fromRgba(0xFFF7F3EC));
    EXPECT_EQ(screen->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF44392F));
    // The palette replaces colours, while the font family still comes from the base.
    EXPECT_EQ(frame.theme().fontFamily, courseSansFamily);
    EXPECT_TRUE(frame.styleSheet().contains(QStringLiteral("#896047"))) << "the accent colours the buttons";

    test::runTask(controller->apply(QStringLiteral("night")));
    EXPECT_EQ(windowColour(*screen), QColor::fromRgba(0xFF1C2431));
    EXPECT_EQ(windowColour(*muted), QColor::fromRgba(0xFF1C2431));
    EXPECT_EQ(muted->palette().color(QPalette::WindowText), QColor::fromRgba(0xFFA1B2C9));
    EXPECT_EQ(AppearanceScope::maybeOf(screen), controller.get());
}

TEST(AppearanceApp, AFrameWithoutAControllerSwitchesThroughItsOwnAndForgetsOnClosing)
{
    // A QPointer turns null when its object is destroyed, so it can be asked about the controller
    // after the frame has gone.
    QPointer<AppearanceController> own;
    {
        AppearanceApp frame(nullptr, new QLabel, std::nullopt, QStringLiteral("Kelvaro"));
        own = frame.controller();
        ASSERT_NE(own, nullptr);
        test::runTask(own->apply(QStringLiteral("plum")));
        EXPECT_EQ(frame.theme().applied->id, QStringLiteral("plum"));
    }
    EXPECT_TRUE(own.isNull());

    AppearanceApp next(nullptr, new QLabel, std::nullopt, QStringLiteral("Kelvaro"));
    // The choice of plum lived in the first frame's own controller, so a new frame starts without
    // a palette.
    EXPECT_FALSE(next.theme().applied);
    EXPECT_FALSE(next.controller()->theme());
}

TEST(AppearanceApp, TakingAnotherControllerDisposesOnlyItsOwn)
{
    AppearanceApp frame(nullptr, new QLabel, std::nullopt, QStringLiteral("Kelvaro"));
    QPointer<AppearanceController> own = frame.controller();
    const auto shared = AppearanceController::memory();
    test::runTask(shared->apply(QStringLiteral("pearl")));

    frame.setController(shared.get());
    // No events are processed in between, so the frame has to delete its own controller inside
    // setController().
    EXPECT_TRUE(own.isNull());
    // The palette was applied before the frame took this controller, so it must be read at the
    // takeover, not just on the next notification.
    EXPECT_EQ(frame.theme().applied->id, QStringLiteral("pearl"));

    frame.setController(nullptr);
    EXPECT_NE(frame.controller(), shared.get());
    EXPECT_FALSE(frame.theme().applied);
    // A connection left over from the shared controller would bring blue into the frame here.
    test::runTask(shared->apply(QStringLiteral("blue")));
    EXPECT_FALSE(frame.theme().applied) << "the frame no longer follows the shared controller";
    EXPECT_EQ(shared->theme(), QStringLiteral("blue"));
}

TEST(AppearanceApp, TheVersionLabelIsSetInTheMediumLabelStyle)
{
    auto *screen = new QWidget;
    auto *version = new DesktopVersionLabel(screen);
    auto *body = new QLabel(QStringLiteral("Текст"), screen);
    AppearanceApp frame(nullptr, screen, materialTheme(courseSansFamily), QStringLiteral("Kelvaro"));
    frame.show();
    // The version label gets 12 pixels at medium weight, and its plain sibling shows that the rule
    // does not spill over to body text.
    EXPECT_EQ(version->font().pixelSize(), 12);
    EXPECT_EQ(version->font().weight(), QFont::Medium);
    EXPECT_EQ(body->font().pixelSize(), 14) << "body text keeps its size";
    EXPECT_EQ(body->font().weight(), QFont::Normal);
}

} // namespace
} // namespace brevanta
