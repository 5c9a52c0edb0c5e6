#include "app/studio/first_start/desktop_first_run.h"

#include "tests/support/app/layout_settling.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace brevanta {
namespace {

// The window shown, its choice cards clicked with the mouse.
class DesktopFirstRunTest : public testing::Test
{
protected:
    DesktopFirstRunTest()
        : window([this](DesktopStartupChoice choice) -> QCoro::Task<> {
            choices.push_back(choice);
            co_return;
        })
    {
        window.show();
    }

    bool shown(const QString &text) const
    {
        for (const QLabel *label : window.findChildren<QLabel *>()) {
            if (label->text() == text)
                return label->isVisibleTo(&window);
        }
        return false;
    }

    // The card around a choice takes a press anywhere on it: pressed through the window on its
    // subtitle's text.
    void pressCardText(const QString &subtitle)
    {
        for (QLabel *label : window.findChildren<QLabel *>()) {
            if (label->text() != subtitle)
                continue;
            ASSERT_TRUE(label->isVisibleTo(&window));
            QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, label->mapTo(&window, label->rect().center()));
            return;
        }
        FAIL() << "no card shows " << subtitle.toStdString();
    }

    std::vector<DesktopStartupChoice> choices;
    DesktopFirstRun window;
};

TEST_F(DesktopFirstRunTest, ShowsTheNotesOfTheChosenUse)
{
    EXPECT_TRUE(shown(DesktopFirstRunModel::languageSubtitle));
    EXPECT_FALSE(window.submitButton()->isVisibleTo(&window));
    EXPECT_EQ(window.focusWidget(), window.continueButton());
    QTest::mouseClick(window.continueButton(), Qt::LeftButton);
    EXPECT_EQ(window.focusWidget(), window.assistantChoice()) << "the focus goes on with the new step";

    EXPECT_FALSE(shown(DesktopFirstRunModel::languageSubtitle));
    EXPECT_TRUE(window.assistantChoice()->isChecked());
    EXPECT_TRUE(shown(DesktopFirstRunModel::assistantNote));
    EXPECT_TRUE(shown(DesktopFirstRunModel::reserveNote));
    EXPECT_FALSE(shown(DesktopFirstRunModel::controlNote));

    pressCardText(DesktopFirstRunModel::controlSubtitle);
    EXPECT_TRUE(window.controlChoice()->isChecked());
    EXPECT_TRUE(shown(DesktopFirstRunModel::controlNote));
    EXPECT_FALSE(shown(DesktopFirstRunModel::assistantNote));
    EXPECT_FALSE(window.fullAccessBox()->isVisibleTo(&window));
    EXPECT_EQ(window.submitButton()->text(), QStringLiteral("Войти в мою сеть"));

    pressCardText(DesktopFirstRunModel::assistantSubtitle);
    EXPECT_TRUE(window.assistantChoice()->isChecked());
    EXPECT_TRUE(shown(DesktopFirstRunModel::assistantNote));
}

TEST_F(DesktopFirstRunTest, LocksTheChoiceWhileTheSubmitRuns)
{
    QTest::mouseClick(window.continueButton(), Qt::LeftButton);
    QTest::mouseClick(window.submitButton(), Qt::LeftButton);

    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(window.submitButton()->text(), QStringLiteral("Запускаем помощника…"));
    EXPECT_FALSE(window.submitButton()->isEnabled());
    EXPECT_FALSE(window.backButton()->isEnabled());
    EXPECT_FALSE(window.fullAccessBox()->isEnabled());

    pressCardText(DesktopFirstRunModel::controlSubtitle);
    EXPECT_TRUE(window.assistantChoice()->isChecked());
    EXPECT_FALSE(window.errorLabel()->isVisibleTo(&window));
}

TEST_F(DesktopFirstRunTest, TheChoiceSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes)
{
    window.setFont(test::studioFont());
    EXPECT_TRUE(test::settlesAsAScreen(window));
}

} // namespace
} // namespace brevanta
