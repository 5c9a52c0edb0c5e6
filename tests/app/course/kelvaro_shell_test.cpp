/*
 * Runs the whole course window against a temporary world and a clock moved by hand. Clicks on the
 * navigation, the dashboard and the dialogs go through the shell model, which swaps the route and
 * the lesson page, and the labels and the banner show what the progress reports. Saves finish in
 * the background, so tests wait for them before they look at their outcome. Layout tests resize
 * the window or a dashboard of their own and check both sides of each width limit.
 */
#include "app/course/course_dashboard.h"
#include "app/course/course_dialogs.h"
#include "app/course/course_navigation.h"
#include "app/course/kelvaro_app.h"
#include "app/course/kelvaro_shell.h"
#include "app/course/kelvaro_shell_model.h"
#include "app/course/lesson_page.h"
#include "app/course/lesson_page_model.h"
#include "tests/app/course/course_fixture.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/wait_until.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

using test::CourseWorld;

// Returns the first visible button with exactly this text, or null. Hidden buttons are passed
// over, so whatever shows the button has to happen before the lookup.
QPushButton *buttonNamed(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        if (button->text() == text && button->isVisible())
            return button;
    }
    return nullptr;
}

// Unlike buttonNamed, this finds hidden labels too, so it also works on a widget that has not been
// shown yet.
QLabel *labelReading(QWidget *root, const QString &text)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

class KelvaroShellTest : public testing::Test
{
protected:
    void SetUp() override
    {
        app = std::make_unique<KelvaroApp>(world.course, world.progress, nullptr, test::countingExercise, clock);
        app->resize(1280, 800);
        app->show();
    }

    void TearDown() override
    {
        // The window goes first, while the world and the clock it was given still exist. Then the
        // last save is waited out.
        app.reset();
        ASSERT_TRUE(test::waitUntil([&] { return !world.progress.saving(); }));
    }

    // Asked from the app at each call, so it follows a new app in each test.
    KelvaroShell &shell() const { return *app->shell(); }

    void resizeTo(int width)
    {
        app->resize(width, 700);
        // Lets the resize and the layout work it posts take effect before the caller checks what
        // is visible.
        QCoreApplication::processEvents();
    }

    CourseWorld world;
    test::ManualClock clock;
    // Declared last, so it is also destroyed before the clock and the world if SetUp or TearDown
    // stops early.
    std::unique_ptr<KelvaroApp> app;
};

TEST_F(KelvaroShellTest, WithoutAPaletteTheCourseIsDrawnInTheSchemeSeededWithItsInk)
{
    const AppearanceTheme &theme = app->theme();
    EXPECT_EQ(theme.fontFamily, QStringLiteral("CourseSans"));
    // Colours are written alpha first: 0xFF183D3B is opaque, with red 0x18, green 0x3D and blue
    // 0x3B. The same ink serves as the primary colour and as the text colour.
    EXPECT_EQ(theme.scheme.primary, 0xFF183D3Bu);
    EXPECT_EQ(theme.scheme.surface, 0xFFFFFFFFu);
    EXPECT_EQ(theme.text, 0xFF183D3Bu);
    // The roles left to the seed are its tonal ones, not the toolkit's purple baseline.
    EXPECT_EQ(theme.scheme.secondaryContainer, 0xFFCCE8E5u);
    EXPECT_EQ(theme.scheme.surfaceContainerHighest, 0xFFDDE4E2u);
    // The widget palette is checked as well as the theme, since widgets drawn by the Qt style take
    // their colours from there.
    EXPECT_EQ(app->palette().color(QPalette::Dark), QColor::fromRgba(0xFF6F7978));
    EXPECT_EQ(app->palette().color(QPalette::Window), QColor::fromRgba(0xFFF5F3ED));
}

TEST_F(KelvaroShellTest, TheNavigationMovesIntoADrawerAndTheSaveStateHidesOnNarrowWindows)
{
    EXPECT_EQ(app->windowTitle(), QStringLiteral("Kelvaro · практика с Codex"));
    resizeTo(980);
    EXPECT_FALSE(shell().navigationInDrawer());
    EXPECT_FALSE(shell().drawerButton()->isVisible());
    EXPECT_TRUE(shell().navigation()->isVisible());
    // One pixel less than before crosses the limit and moves the navigation into a closed drawer.
    resizeTo(979);
    EXPECT_TRUE(shell().navigationInDrawer());
    EXPECT_FALSE(shell().navigation()->isVisible());
    QTest::mouseClick(shell().drawerButton(), Qt::LeftButton);
    EXPECT_TRUE(shell().navigation()->isVisible());
    // Choosing a lesson does two things here: it selects index 2 and closes the drawer over the
    // page.
    shell().navigation()->lessonButtons()[2]->click();
    EXPECT_FALSE(shell().navigation()->isVisible());
    EXPECT_EQ(shell().model().selected(), 2);

    resizeTo(600);
    EXPECT_FALSE(shell().saveStateLabel()->isVisible());
    resizeTo(601);
    EXPECT_TRUE(shell().saveStateLabel()->isVisible());
}

TEST_F(KelvaroShellTest, TheHeroButtonOpensTheLastLessonAndTheLastLessonLeadsBack)
{
    // Set before the click, because the hero button reads the last lesson from the progress. L08
    // has index 7.
    world.progress.change([](Progress &progress) { progress.lastLesson = QStringLiteral("L08"); });
    ASSERT_NE(shell().dashboard(), nullptr);
    QTest::mouseClick(shell().dashboard()->heroButton(), Qt::LeftButton);
    ASSERT_NE(shell().lessonPage(), nullptr);
    EXPECT_EQ(shell().lessonPage()->model()->index(), 7);
    EXPECT_EQ(shell().titleLabel()->text(), QStringLiteral("Занятие 8 / 8"));

    // The button is looked up among visible ones, so the page is first put into practice mode,
    // where it is shown.
    shell().lessonPage()->model()->setMode(LessonPageModel::Practice);
    QTest::mouseClick(buttonNamed(&shell(), QStringLiteral("Вернуться к маршруту")), Qt::LeftButton);
    EXPECT_EQ(shell().lessonPage(), nullptr);
    ASSERT_NE(shell().dashboard(), nullptr);
    EXPECT_EQ(shell().titleLabel()->text(), QStringLiteral("Учиться через действие"));
}

TEST_F(KelvaroShellTest, AnImportShowsTheRouteAndANewLessonPageWithTheImportedTicks)
{
    shell().model().select(0);
    // Kept to show that a refused import leaves this very page in place, not a rebuilt copy.
    LessonPage *before = shell().lessonPage();
    Progress imported;
    // The numbers are check indexes, so {1} ticks the second box and leaves the first empty.
    imported.checks[QStringLiteral("L01")] = {1};
    imported.notes[QStringLiteral("L01")] = QStringLiteral("из файла");

    ImportDialog *dialog = shell().importProgress();
    // Well-formed JSON with an unknown schema number: it parses, but the dialog stays open and
    // gives the reason.
    dialog->field()->setPlainText(QStringLiteral("{\"schema\":7}"));
    dialog->replaceProgress();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->errorLine()->text(), QStringLiteral("Неподдерживаемая версия прогресса"));
    EXPECT_EQ(shell().lessonPage(), before);

    dialog->field()->setPlainText(QString::fromStdString(imported.toJson().dump(2)));
    dialog->replaceProgress();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_NE(shell().dashboard(), nullptr);

    // The import led to the route, so the lesson is opened again. Its first box is empty, its
    // second ticked and its note filled, which is the imported state and not the earlier one.
    shell().model().select(0);
    LessonPage *after = shell().lessonPage();
    ASSERT_NE(after, nullptr);
    EXPECT_FALSE(after->checkBoxes()[0]->isChecked());
    EXPECT_TRUE(after->checkBoxes()[1]->isChecked());
    EXPECT_EQ(after->noteField()->toPlainText(), QStringLiteral("из файла"));
}

TEST_F(KelvaroShellTest, OpeningALessonSavesAndAFailingSaveShowsTheBanner)
{
    // A directory that takes the name progress.tmp makes the save fail, since no file can be
    // written under that name. The assertion makes sure the directory was really created by this
    // test.
    ASSERT_TRUE(std::filesystem::create_directory(world.file("progress.tmp")));
    EXPECT_FALSE(shell().banner()->isVisible());
    shell().navigation()->lessonButtons()[0]->click();
    // The banner depends on the outcome of the save, which is known once saving() turns false.
    ASSERT_TRUE(test::waitUntil([&] { return !world.progress.saving(); }));
    EXPECT_TRUE(shell().banner()->isVisible());
    EXPECT_EQ(shell().saveStateLabel()->text(), QStringLiteral("Ошибка сохранения"));
    EXPECT_TRUE(world.progress.error()->startsWith(QStringLiteral("Не удалось сохранить прогресс: ")));

    std::filesystem::remove(world.file("progress.tmp"));
    // Opening the same lesson again is enough to start a new save, even with nothing else changed.
    // Its success clears the banner and the error text.
    shell().navigation()->lessonButtons()[0]->click();
    ASSERT_TRUE(test::waitUntil([&] { return !world.progress.saving(); }));
    EXPECT_FALSE(shell().banner()->isVisible());
    EXPECT_EQ(shell().saveStateLabel()->text(), QStringLiteral("Прогресс на устройстве"));
}

TEST_F(KelvaroShellTest, TheExportCopiesTheIndentedJson)
{
    world.progress.change([](Progress &progress) { progress.exercises.insert(QStringLiteral("L02")); });
    ExportDialog *dialog = shell().exportProgress();
    QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Скопировать JSON")), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(world.progress.progress().toJson().dump(2)));
    EXPECT_TRUE(dialog->copiedNotice()->isVisible());
    EXPECT_TRUE(dialog->isVisible());
    // The notice hides on the clock given to the app, so the test moves that clock by four seconds
    // instead of sleeping.
    clock.advance(std::chrono::seconds(4));
    EXPECT_FALSE(dialog->copiedNotice()->isVisible());
}

TEST_F(KelvaroShellTest, TheDashboardShowsOneColumnWhenNarrowAndTheLibraryItsSources)
{
    resizeTo(1280);
    EXPECT_EQ(shell().dashboard()->columns(), 2);
    resizeTo(600);
    EXPECT_EQ(shell().dashboard()->columns(), 1);
    EXPECT_EQ(shell().dashboard()->cards().size(), 8u);

    LibraryDialog *library = shell().library();
    EXPECT_NE(buttonNamed(library, QStringLiteral("Источники курса 2.0")), nullptr);
}

TEST_F(KelvaroShellTest, WithoutAScrollBarTheWelcomePanelTakesItsNarrowFormJustUnderItsLines)
{
    // A model and a dashboard of the test's own, outside the shell, so the width set below is the
    // width the dashboard gets.
    KelvaroShellModel model(world.course, world.progress);
    CourseDashboard dashboard(model);
    auto *heading = labelReading(&dashboard, KelvaroShellModel::heroHeading);
    auto *heroIcon = labelReading(&dashboard, QStringLiteral("Зачем"));
    ASSERT_NE(heading, nullptr);
    ASSERT_NE(heroIcon, nullptr);
    dashboard.resize(1000, 3000);
    dashboard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dashboard));
    // The panel's inside is the dashboard less 32 pixels a side.
    const auto narrowedTo = [&](int width) {
        // Starts from the wide form each time, so each width is reached by narrowing and not from
        // the previous case.
        dashboard.resize(1000, 3000);
        QCoreApplication::processEvents();
        dashboard.resize(width, 3000);
        // Also fails when the dashboard refuses the width, for instance because its contents
        // demand a larger minimum.
        return test::waitUntil([&] { return dashboard.width() == width; });
    };
    // 764 less 64 gives an inside of 700, one short of the 701 that brings the icons. The heading
    // is still large.
    ASSERT_TRUE(narrowedTo(764));
    EXPECT_FALSE(heroIcon->isVisibleTo(&dashboard)) << "icons from an inside 701 wide";
    EXPECT_EQ(heading->font().pixelSize(), 36);
    // 563 less 64 gives 499 and the small heading. One pixel more gives 500 and the large one.
    ASSERT_TRUE(narrowedTo(563));
    EXPECT_EQ(heading->font().pixelSize(), 26) << "the large heading from an inside 500 wide";
    ASSERT_TRUE(narrowedTo(564));
    EXPECT_EQ(heading->font().pixelSize(), 36);
}

TEST_F(KelvaroShellTest, TheDashboardAndALessonSettleAtEveryWidth)
{
    app->setFont(test::studioFont());
    EXPECT_TRUE(test::settlesAsAScreen(*app)) << "the dashboard";
    // Returns to a known wide window after the widths tried on the dashboard, before the lesson is
    // opened.
    resizeTo(1280);
    shell().navigation()->lessonButtons()[2]->click();
    EXPECT_TRUE(test::settlesAsAScreen(*app)) << "a lesson";
}

} // namespace
} // namespace brevanta
