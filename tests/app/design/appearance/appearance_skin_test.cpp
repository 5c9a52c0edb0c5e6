/*
 * Checks what becomes of colours written for the default look once a palette is applied.
 * FramedScreen puts a label inside an AppearanceApp and applies the palette through the frame's
 * controller; the tests then pass that label to the skin functions as the context from which the
 * palette is found. Without a palette, colours must come back as they were given.
 */
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/design/appearance/appearance_skin.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace brevanta {
namespace {

// A screen inside a frame whose own in-memory controller applies `palette`, if any.
struct FramedScreen
{
    explicit FramedScreen(const std::optional<QString> &palette)
        : screen(new QLabel)
        , frame(nullptr, screen, std::nullopt, QStringLiteral("Kelvaro"))
    {
        if (palette)
            test::runTask(frame.controller()->apply(*palette));
    }

    // Has to stay above `frame`: members are initialised in declaration order, and the initialiser
    // of `frame` reads `screen`.
    QLabel *screen;
    AppearanceApp frame;
};

TEST(AppearanceSkin, MapsTheDefaultLookOntoTheAppliedPalette)
{
    FramedScreen graphite(QStringLiteral("graphite"));
    const QWidget *context = graphite.screen;
    // The last two pairs must pass unchanged under graphite. 0x80FFFFFF has the channels of white
    // but alpha 0x80, so matching on red, green and blue alone would fail here.
    const std::pair<QRgb, QRgb> cases[] = {
        {DefaultLook::ink, 0xFFE0E6E2},
        {DefaultLook::white, 0xFF282E30},
        {DefaultLook::accent, 0xFFA5C4AF},
        {DefaultLook::background, 0xFF202426},
        {DefaultLook::mutedText, 0xFFA3B0A9},
        {DefaultLook::softGreen, 0xFF34483B},
        {DefaultLook::mintGreen, 0xFF34483B},
        // The dark error container of the scheme.
        {DefaultLook::warmTint, 0xFF93000A},
        {DefaultLook::warmWarning, 0xFF93000A},
        {0xFF123456, 0xFF123456},
        {0x80FFFFFF, 0x80FFFFFF},
    };
    for (const auto &[given, shown] : cases) {
        SCOPED_TRACE(QString::number(given, 16).toStdString());
        EXPECT_EQ(skinColor(context, given), shown);
    }
    EXPECT_EQ(skinAccentBackground(context), 0xFFA5C4AFu);
    ASSERT_NE(appliedAppearance(context), nullptr);
    EXPECT_EQ(appliedAppearance(context)->id, QStringLiteral("graphite"));
}

TEST(AppearanceSkin, LeavesEveryColourAloneWithoutAPalette)
{
    FramedScreen plain(std::nullopt);
    QLabel outside;
    for (const QWidget *context : {static_cast<const QWidget *>(plain.screen), static_cast<const QWidget *>(&outside)}) {
        for (QRgb colour : {DefaultLook::ink, DefaultLook::white, DefaultLook::warmTint, QRgb(0xFF123456)})
            EXPECT_EQ(skinColor(context, colour), colour);
        EXPECT_EQ(skinOnAccent(context, 0xFF010203), 0xFF010203u);
        EXPECT_EQ(skinAccentBackground(context), 0xFF183D3Bu);
        EXPECT_EQ(appliedAppearance(context), nullptr);
    }
}

TEST(AppearanceSkin, OnAccentIsWhiteOnLightPalettesAndTheBackgroundOnDarkOnes)
{
    // Both frames live at once, so each answer must come from the context's own frame and not from
    // the palette applied last.
    FramedScreen sage(QStringLiteral("sage"));
    FramedScreen bordeaux(QStringLiteral("bordeaux"));
    EXPECT_EQ(skinOnAccent(sage.screen, 0xFF010203), 0xFFFFFFFFu);
    EXPECT_EQ(skinOnAccent(bordeaux.screen, 0xFF010203), 0xFF2C1C23u);
}

} // namespace
} // namespace brevanta
