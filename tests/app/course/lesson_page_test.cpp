/*
 * Works a real lesson page with clicks and typed text and compares the result with the progress
 * behind it. The exercise is a counting button, so its text tells whether the same widget lived on
 * or a new one was built. Ticks and notes go from the page to the progress at once, and a page
 * opened later reads them back. The last tests cover two limits: the wrapping of buttons on a
 * narrow page and the length of a note.
 */
#include "app/course/lesson_page.h"
#include "app/course/lesson_page_model.h"
#include "app/course/progress.h"
#include "tests/app/course/course_fixture.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/wait_until.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using test::CourseWorld;

// Returns the first button with this text, visible or not, or null when there is none.
QPushButton *lessonButtonNamed(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

class LessonPageTest : public testing::Test
{
protected:
    std::unique_ptr<LessonPage> open(int index)
    {
        auto *model = new LessonPageModel(world.course.lessons()[std::size_t(index)], index, world.progress, [] {});
        auto page = std::make_unique<LessonPage>(model, test::countingExercise, clock);
        page->resize(1000, 800);
        page->show();
        // The page is brought up to date after each change of the progress through this
        // connection. With the page as receiver, Qt drops the connection when the page is
        // destroyed, so several pages can be opened over one progress.
        QObject::connect(&world.progress, &ProgressController::changed, page.get(), &LessonPage::refresh);
        return page;
    }

    void TearDown() override { ASSERT_TRUE(test::waitUntil([&] { return !world.progress.saving(); })); }

    CourseWorld world;
    test::ManualClock clock;
};

TEST_F(LessonPageTest, TheExerciseKeepsItsStateAcrossModesAndAReplayStartsItAnew)
{
    auto page = open(0);
    auto *exercise = qobject_cast<QPushButton *>(page->exercise());
    ASSERT_NE(exercise, nullptr);
    // One click completes the exercise and turns the button's text from 0 to 1.
    QTest::mouseClick(exercise, Qt::LeftButton);
    QTest::mouseClick(lessonButtonNamed(page.get(), LessonPageModel::whyLabel), Qt::LeftButton);
    EXPECT_FALSE(exercise->isVisible());
    QTest::mouseClick(lessonButtonNamed(page.get(), LessonPageModel::trainerLabel), Qt::LeftButton);
    // The same pointer and the text 1 together show that the exercise was hidden and shown again,
    // not rebuilt.
    EXPECT_EQ(page->exercise(), exercise);
    EXPECT_TRUE(exercise->isVisible());
    EXPECT_EQ(exercise->text(), QStringLiteral("1"));
    EXPECT_TRUE(world.progress.progress().exercises.contains(QStringLiteral("L01")));

    // The exercise completes again, but L01 is already recorded, so the generation stays at 1.
    QTest::mouseClick(exercise, Qt::LeftButton);
    EXPECT_EQ(world.progress.generation(), 1);

    QTest::mouseClick(lessonButtonNamed(page.get(), LessonPageModel::replayLabel), Qt::LeftButton);
    EXPECT_FALSE(world.progress.progress().exercises.contains(QStringLiteral("L01")));
    ASSERT_NE(page->exercise(), nullptr);
    // The replay puts a different widget in place, and its text starts at 0 again.
    EXPECT_NE(page->exercise(), exercise);
    EXPECT_EQ(qobject_cast<QPushButton *>(page->exercise())->text(), QStringLiteral("0"));
}

TEST_F(LessonPageTest, ThePracticeCopiesTheInstructionAndTicksGoToTheProgress)
{
    auto page = open(0);
    QTest::mouseClick(lessonButtonNamed(page.get(), LessonPageModel::practiceLabel), Qt::LeftButton);
    auto *os = page->findChild<QComboBox *>();
    ASSERT_NE(os, nullptr);
    os->setCurrentIndex(1);
    // Qt emits activated for a choice made by the user, not for setCurrentIndex, so the test emits
    // it to have the page take over the OS.
    emit os->activated(1);
    QTest::mouseClick(lessonButtonNamed(page.get(), LessonPageModel::copyLabel), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("Моя ОС: macOS. Определи фактическое окружение выполнения и доступные инструменты.\n\n"
                             "Поручение L01\n\nПродолжение"));
    EXPECT_TRUE(page->copiedNotice()->isVisible());
    // The notice runs on the manual clock, so four seconds pass here without waiting.
    clock.advance(std::chrono::seconds(4));
    EXPECT_FALSE(page->copiedNotice()->isVisible());

    ASSERT_EQ(page->checkBoxes().size(), 2u);
    // The second box has index 1, so the progress holds {1}. Another click leaves an empty set,
    // not a missing entry.
    page->checkBoxes()[1]->click();
    EXPECT_EQ(*world.progress.progress().checks.find(QStringLiteral("L01")), std::set<int>{1});
    page->checkBoxes()[1]->click();
    EXPECT_EQ(*world.progress.progress().checks.find(QStringLiteral("L01")), std::set<int>{});

    page->noteField()->setPlainText(QStringLiteral("перезапустил"));
    EXPECT_EQ(*world.progress.progress().notes.find(QStringLiteral("L01")), QStringLiteral("перезапустил"));
    // The new page shows the note of L01, while the page of the next lesson starts empty: notes
    // are kept by lesson.
    EXPECT_EQ(open(0)->noteField()->toPlainText(), QStringLiteral("перезапустил"));
    EXPECT_EQ(open(1)->noteField()->toPlainText(), QString());
}

// The trainer's two actions stand side by side while there is room and wrap on a narrow page, whole
// inside it.
TEST_F(LessonPageTest, TheTrainersActionsWrapOnANarrowPage)
{
    auto page = open(0);
    QPushButton *practice = lessonButtonNamed(page.get(), LessonPageModel::toPracticeLabel);
    QPushButton *replay = lessonButtonNamed(page.get(), LessonPageModel::replayLabel);
    // A null here would be used by the calls below, so the test stops if either button was not
    // found.
    ASSERT_TRUE(practice && replay);
    ASSERT_TRUE(test::waitUntil([&] { return practice->isVisible() && replay->isVisible(); }));
    // mapTo gives both positions in page coordinates, which makes them comparable whatever their
    // parents are. An equal y means one row.
    EXPECT_EQ(replay->mapTo(page.get(), QPoint()).y(), practice->mapTo(page.get(), QPoint()).y());

    // Room for the first button and 120 pixels more, which is meant to be too little for both side
    // by side.
    page->resize(practice->sizeHint().width() + 120, 800);
    EXPECT_TRUE(test::waitUntil([&] {
        // Compares the top of the second button with the bottom edge of the first, so a mere shift
        // with overlap would not pass.
        return replay->mapTo(page.get(), QPoint()).y() > practice->mapTo(page.get(), QPoint(0, practice->height())).y();
    })) << "the second goes under the first";
    // The right edge of each button must lie within the page, so neither is cut off after the
    // wrap.
    for (QPushButton *button : {practice, replay})
        EXPECT_LE(button->mapTo(page.get(), QPoint(button->width(), 0)).x(), page->width()) << button->text().toStdString();
}

// The note is held to the 10,000 UTF-16 units a progress may hold: a long paste is cut there,
// never inside a pair, and what was kept reads back.
TEST_F(LessonPageTest, TheNoteLimitCountsUtf16UnitsAndNeverSplitsAPair)
{
    auto page = open(0);
    // One character outside the basic plane, so it takes two UTF-16 units, a surrogate pair.
    const QString face = QString::fromUcs4(U"🙂");
    // 1 + 5,000 * 2 makes 10,001 units, one too many, and the limit falls in the middle of the
    // last pair. The whole pair goes, which leaves 1 + 4,999 * 2 = 9,999.
    page->noteField()->setPlainText(QStringLiteral("a") + face.repeated(5'000));
    const QString kept = page->noteField()->toPlainText();
    EXPECT_EQ(kept, QStringLiteral("a") + face.repeated(4'999));
    EXPECT_EQ(*world.progress.progress().notes.find(QStringLiteral("L01")), kept);

    // Here the pairs line up with the limit: 10,002 units are cut to exactly 10,000, which is
    // 5,000 whole characters.
    page->noteField()->setPlainText(face.repeated(5'001));
    EXPECT_EQ(page->noteField()->toPlainText(), face.repeated(5'000));
    ASSERT_TRUE(test::waitUntil([&] { return !world.progress.saving(); }));
    // Goes through JSON and the parser, which shows that a note of full length is accepted when
    // the progress is read again.
    const Progress read = Progress::parse(QByteArray::fromStdString(world.progress.progress().toJson().dump()));
    EXPECT_EQ(*read.notes.find(QStringLiteral("L01")), face.repeated(5'000)) << "what was kept reads back";
}

} // namespace
} // namespace brevanta
