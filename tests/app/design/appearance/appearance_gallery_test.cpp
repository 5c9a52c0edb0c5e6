/*
 * Exercises the theme gallery from its layout rules up to clicks in a shown window. The first
 * tests check pure width rules and the geometry of the card grid; the fixture then joins a
 * gallery, a controller and an AppearanceApp over a temporary data directory. A click on a card
 * goes through the controller to the theme file, and back through the frame to the card marks, the
 * shown name and the window's colours. Other tests cover the sample below the cards, a failed
 * write, and a gallery with no controller.
 */
#include "app/design/appearance/appearance_gallery.h"

#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_card.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/design/appearance/appearance_preview.h"
#include "app/design/kit/card_rows_layout.h"
#include "app/design/kit/snack_bar.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/without_permission_override.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;

TEST(AppearanceGalleryLayout, CardsPerRowFollowTheWidthAndShareItEvenly)
{
    // Each limit is tested from both sides: 1050, 600 and 340 open a wider arrangement, and one
    // pixel less does not. Even a width of 0 gives one card, so a row is never empty.
    const std::pair<int, int> rows[] = {{1280, 5}, {1050, 5}, {1049, 3}, {600, 3}, {599, 2}, {340, 2}, {339, 1}, {0, 1}};
    for (const auto &[width, perRow] : rows)
        EXPECT_EQ(appearanceCardsPerRow(width), perRow) << width;

    QWidget grid;
    auto *layout = new CardRowsLayout(appearanceCardsPerRow, 10, &grid);
    std::vector<AppearanceCard *> cards;
    for (const AppearancePalette &palette : appearancePalettes()) {
        cards.push_back(new AppearanceCard(palette));
        layout->addWidget(cards.back());
    }
    // The height depends on the number of rows and so on the width; it is asked for before the
    // grid is resized.
    grid.resize(1050, layout->heightForWidth(1050));
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    EXPECT_EQ(layout->cardsPerRow(), 5);
    // Four gaps of 10 leave 1010 of 1050 pixels, or 202 for each of five cards, so the second card
    // starts at 212.
    EXPECT_EQ(cards[1]->geometry().left(), 202 + 10) << "(1050 - 4 gaps) / 5 wide";
    EXPECT_EQ(cards[1]->width(), 202);
    EXPECT_EQ(cards[5]->geometry().left(), 0) << "the sixth card opens the second row";
    EXPECT_EQ(cards[5]->geometry().top(), cards[0]->height() + 10);

    grid.resize(339, layout->heightForWidth(339));
    // Lets the layout act on the new size before the geometry is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(layout->cardsPerRow(), 1);
    EXPECT_EQ(cards[19]->width(), 339);
    // QRect::bottom() is one less than top plus height, hence the added 1. The last card has to
    // end exactly where the announced height does.
    EXPECT_EQ(cards[19]->geometry().bottom() + 1, layout->heightForWidth(339));
}

TEST(AppearanceGalleryLayout, TheSampleHasSideColumnsOnlyWideOnAComputerAtAnOrdinaryTextScale)
{
    struct Row
    {
        bool phone;
        int width;
        double textScale;
        bool wide;
    };
    // The side columns need a computer, a width of at least 780 and a moderate text scale. A scale
    // of 20/14, about 1.43, still keeps them at 1200 wide, while 1.5 drops them; a phone has none
    // even at 1200.
    const Row rows[] = {{false, 780, 1.0, true},   {false, 779, 1.0, false},     {true, 1200, 1.0, false},
                        {false, 1200, 20.0 / 14, true}, {false, 1200, 1.5, false}};
    for (const Row &row : rows)
        EXPECT_EQ(AppearancePreview::wideLayout(row.phone, row.width, row.textScale), row.wide)
            << row.phone << " " << row.width << " " << row.textScale;
}

// A gallery in a window whose theme file lives in a temporary data directory.
class AppearanceGalleryTest : public ::testing::Test
{
protected:
    AppearanceGalleryTest()
        : controller(QString::fromStdString(data.path().string()))
        , gallery(new AppearanceGallery)
        , frame(&controller, gallery, std::nullopt, QStringLiteral("Kelvaro"))
    {
        frame.resize(1280, 800);
        frame.show();
        // An ASSERT macro returns from the function on failure, which a constructor does not
        // allow, so EXPECT is used here.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
    }

    // Cards are found by object name, the prefix followed by the palette id; for an unknown id the
    // result is null.
    AppearanceCard *card(const QString &id) const
    {
        return gallery->findChild<AppearanceCard *>(QStringLiteral("appearance-") + id);
    }

    // Returns a list and not a single id, so a test notices when two cards are marked at once.
    QStringList appliedCards() const
    {
        QStringList applied;
        for (const AppearanceCard *shown : gallery->cards())
            if (shown->applied())
                applied << shown->palette().id;
        return applied;
    }

    QString selectedName() const
    {
        return gallery->findChild<QLabel *>(QStringLiteral("appearance-selected-name"))->text();
    }

    // The order of these members matters. The controller needs the directory's path, and the frame
    // needs both the controller and the gallery; in reverse, the frame is destroyed before the
    // controller, and the controller before the directory.
    test::TempDir data;
    AppearanceController controller;
    AppearanceGallery *gallery;
    AppearanceApp frame;
};

TEST(AppearancePreviewColumns, WithoutAScrollBarTheSampleHidesItsSideColumnsJustUnderTheirLine)
{
    AppearancePreview sample;
    // The great height leaves no need for a vertical scroll bar, which would take some of the
    // width and shift the limit of 780.
    sample.resize(1000, 2000);
    sample.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sample));
    EXPECT_TRUE(sample.sideColumnsShown());
    sample.resize(779, 2000);
    ASSERT_TRUE(test::waitUntil([&] { return sample.width() == 779; }));
    EXPECT_FALSE(sample.sideColumnsShown());
    sample.resize(780, 2000);
    ASSERT_TRUE(test::waitUntil([&] { return sample.width() == 780; }));
    EXPECT_TRUE(sample.sideColumnsShown());
}

TEST_F(AppearanceGalleryTest, TheGalleryAndItsSampleSettleAtEveryWidthOnAComputerAndAPhone)
{
    // Fixes the font for the measurement, since text widths decide where lines break and how high
    // the widgets become.
    frame.setFont(test::studioFont());
    EXPECT_TRUE(test::settlesAsAScreen(frame)) << "the computer's sample";
    for (QPushButton *chip : gallery->findChildren<QPushButton *>())
        if (chip->text() == QStringLiteral("Телефон"))
            chip->click();
    // Stops here if no chip switched the device; otherwise the next check would measure the
    // computer's sample a second time.
    ASSERT_TRUE(gallery->phonePreview());
    EXPECT_TRUE(test::settlesAsAScreen(frame)) << "the phone's sample";
}

TEST_F(AppearanceGalleryTest, TheSampleFollowsTheCardsWithoutAGapOnATallScreen)
{
    frame.setFont(test::studioFont());
    const AppearanceCard *last = gallery->cards().back();
    const auto *name = gallery->findChild<QLabel *>(QStringLiteral("appearance-selected-name"));
    for (const QSize size : {QSize(1366, 768), QSize(1080, 1920), QSize(2160, 3840)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        ASSERT_TRUE(test::settlesAt(frame, size));
        // Both positions are expressed in the gallery's coordinates, so they can be subtracted
        // wherever the two widgets sit in the widget tree.
        const int cardsEnd = last->mapTo(gallery, QPoint(0, last->height())).y();
        const int gap = name->mapTo(gallery, QPoint(0, 0)).y() - cardsEnd;
        // A negative gap would mean that the name overlaps the cards; a large one, that spare
        // height on a tall screen was put between them.
        EXPECT_GE(gap, 0);
        EXPECT_LE(gap, 24) << "the palette's name stands just under the cards";
    }
}

TEST_F(AppearanceGalleryTest, ATapAppliesAndStoresThePaletteAndTheWholeWindowFollows)
{
    // The sample opens on the first palette although none is applied: what is previewed and what
    // is applied are separate states.
    EXPECT_EQ(gallery->previewIndex(), 0);
    EXPECT_EQ(selectedName(), QStringLiteral("Шалфей"));
    EXPECT_TRUE(appliedCards().isEmpty()) << "nothing applied yet: no card is marked";
    EXPECT_EQ(gallery->cardsPerRow(), 5);

    // The checks follow without waiting, so storing, applying and redrawing all have to be done by
    // the time the click returns.
    QTest::mouseClick(card(QStringLiteral("bordeaux")), Qt::LeftButton);

    EXPECT_EQ(controller.theme(), QStringLiteral("bordeaux"));
    EXPECT_EQ(test::readText(data / "appearance-v1.json"), R"({"schema":1,"theme":"bordeaux"})");
    EXPECT_TRUE(frame.theme().scheme.dark);
    EXPECT_EQ(gallery->palette().color(QPalette::Window), QColor::fromRgba(0xFF2C1C23)) << "the window is redrawn at once";
    EXPECT_EQ(appliedCards(), QStringList{QStringLiteral("bordeaux")});
    EXPECT_EQ(selectedName(), QStringLiteral("Бордо"));
    // The preview has moved along with the applied palette, from the first card to the twentieth.
    EXPECT_EQ(gallery->previewIndex(), 19);

    QTest::mouseClick(card(QStringLiteral("mist")), Qt::LeftButton);
    EXPECT_EQ(appliedCards(), QStringList{QStringLiteral("mist")}) << "the mark moves; it never toggles off on a click";
    EXPECT_EQ(selectedName(), QStringLiteral("Туман"));
}

TEST_F(AppearanceGalleryTest, AThemeThatCannotBeStoredKeepsTheAppliedOneAndSaysSo)
{
    // Applied while the directory is still writable, so that there is an earlier theme to fall
    // back on.
    QTest::mouseClick(card(QStringLiteral("pine")), Qt::LeftButton);
    ASSERT_EQ(controller.theme(), QStringLiteral("pine"));
    fs::permissions(data.path(), fs::perms::owner_read | fs::perms::owner_exec);
    {
        // The permission bits do not stop a privileged user, so the click is made with that
        // privilege laid down.
        test::WithoutPermissionOverride readOnly;
        QTest::mouseClick(card(QStringLiteral("sand")), Qt::LeftButton);
    }
    // Restored before the checks, so that a failing one cannot leave a directory that resists
    // removal.
    fs::permissions(data.path(), fs::perms::owner_all);

    EXPECT_EQ(controller.theme(), QStringLiteral("pine"));
    EXPECT_EQ(appliedCards(), QStringList{QStringLiteral("pine")});
    // The name belongs to the theme still in force, so the refused card has not stayed selected.
    EXPECT_EQ(selectedName(), QStringLiteral("Хвоя"));
    const SnackBar &notice = SnackBar::of(gallery);
    EXPECT_TRUE(notice.isVisible());
    EXPECT_EQ(notice.text(), QStringLiteral("Тема не сохранена. Проверьте доступ к папке приложения и попробуйте снова."));
}

TEST_F(AppearanceGalleryTest, TheGalleryOpensOnTheStoredThemeAndItsSampleFollowsTheDeviceChosen)
{
    test::writeText(data / "appearance-v1.json", R"({"schema":1,"theme":"petrol"})");
    // Loaded before the new gallery is made, which therefore has to take its starting card from
    // the controller and not from a later notification.
    controller.load();
    auto *reopened = new AppearanceGallery;
    // A second window on the fixture's controller, beside the fixture's own frame.
    AppearanceApp other(&controller, reopened, std::nullopt, QStringLiteral("Kelvaro"));
    other.resize(1280, 800);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    EXPECT_EQ(reopened->previewIndex(), 15);
    EXPECT_TRUE(reopened->cards()[15]->applied());

    AppearancePreview *sample = reopened->preview();
    // The sample reaches its final width after some layout passes, so the side columns are checked
    // once there is room for them.
    ASSERT_TRUE(test::waitUntil([&] { return sample->width() >= 780; }));
    EXPECT_TRUE(sample->sideColumnsShown());
    for (QPushButton *chip : reopened->findChildren<QPushButton *>())
        if (chip->text() == QStringLiteral("Телефон"))
            chip->click();
    EXPECT_TRUE(reopened->phonePreview());
    // Compares centres in the gallery's coordinates with 20 pixels of tolerance: in a gallery 1280
    // wide, the sample's centre may lie between 620 and 660.
    const auto centredWithin390 = [&] {
        const int centre = sample->mapTo(reopened, sample->rect().center()).x();
        return sample->width() <= 390 && std::abs(centre - reopened->width() / 2) <= 20;
    };
    EXPECT_TRUE(test::waitUntil(centredWithin390)) << "the phone sample stands centred, at most 390 wide";
    EXPECT_FALSE(sample->sideColumnsShown());

    auto *toggle = sample->findChild<QPushButton *>(QStringLiteral("appearance-progress-toggle"));
    auto *steps = sample->findChild<QLabel *>(QStringLiteral("appearance-progress-steps"));
    // The button names what a click will do next, so it offers to collapse while the steps are
    // visible and to expand once they are hidden.
    EXPECT_EQ(toggle->text(), QStringLiteral("Свернуть"));
    EXPECT_TRUE(steps->isVisible());
    toggle->click();
    EXPECT_EQ(toggle->text(), QStringLiteral("Развернуть"));
    EXPECT_FALSE(steps->isVisible());
}

// The sample's text stands at a line height of 1.6: a paragraph of two lines is taller than two
// of the font's own lines by more than half a line.
TEST(AppearancePreviewSample, ItsTextHasALineHeightOfOnePointSix)
{
    AppearancePreview sample;
    sample.resize(900, 900);
    sample.show();
    QLabel *heading = nullptr;
    // The heading is recognised by a phrase in its text, which also contains the markup that sets
    // the line height.
    for (QLabel *label : sample.findChildren<QLabel *>())
        if (label->text().contains(QStringLiteral("Больше воздуха.")))
            heading = label;
    ASSERT_NE(heading, nullptr);
    EXPECT_TRUE(heading->text().contains(QStringLiteral("line-height:160%"))) << heading->text().toStdString();
    const int plainTwoLines = 2 * heading->fontMetrics().lineSpacing();
    // Two lines at 1.6 make 3.2 plain heights. With a line of 20 pixels that is 64, well above the
    // 40 + 10 required, while unscaled text would stay at about 40.
    EXPECT_GT(heading->heightForWidth(800), plainTwoLines + heading->fontMetrics().height() / 2)
        << "two lines at 1.6 leave room for about one more";
}

TEST(AppearanceGalleryOutsideAFrame, ATapWithoutAControllerOnlySaysWhereToChooseThemes)
{
    // No AppearanceApp surrounds this gallery, so it finds no controller to apply a palette with.
    AppearanceGallery gallery;
    gallery.resize(800, 600);
    gallery.show();
    QTest::mouseClick(gallery.cards()[3], Qt::LeftButton);
    // The fourth card was clicked, yet the preview stays on the first: without a controller a
    // click selects nothing and just shows the hint.
    EXPECT_EQ(gallery.previewIndex(), 0);
    EXPECT_EQ(SnackBar::of(&gallery).text(),
              QStringLiteral("Откройте оформление через настройки приложения, чтобы применить тему."));
}

} // namespace
} // namespace brevanta
