/*
 * Drives the scheduled-jobs settings page through its real widgets: cards, switches, the form
 * dialog and the prompt dialog. Where a test needs stored jobs, it writes automations.json into
 * the fixture's profile before it builds the page. The controller and clock come from the fixture,
 * and its constructor adds the project that the sample jobs refer to. Cards are found by the text
 * they show, so the wording of the sample titles and prompts is part of the lookups. State that
 * depends on layout or loading is polled with waitUntil instead of being read right after show().
 */
#include "app/studio/integration_settings/automation_settings.h"

#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_font.h"
#include "app/design/appearance/appearance_theme.h"
#include "app/design/kit/body_text.h"
#include "app/design/kit/elided_label.h"
#include "app/design/kit/page_stack.h"
#include "app/integrations/automation_engine.h"
#include "app/integrations/scheduled_job.h"
#include "tests/support/app/character_limit_probe.h"
#include "tests/support/app/controller_fixture.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"
#include "tests/support/files.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace brevanta {
namespace {

// The title starts with a capital "Задание", while the prompts the tests pass start with a
// lower-case "задание" and the same id. detailOf() relies on that difference to find the detail
// line and not the title. The job is switched off, so a test that wants an active one changes the
// flag on its copy.
Json promptJob(const std::string &id, const std::string &prompt)
{
    return {{"id", id},
            {"title", "Задание " + id},
            {"prompt", prompt},
            {"project_id", "p1"},
            {"thread_id", "th-p1"},
            {"next_at", "2023-11-15T10:00:00.000Z"},
            {"interval_seconds", nullptr},
            {"enabled", false}};
}

class AutomationSettingsTest : public test::ControllerFixture
{
protected:
    AutomationSettingsTest()
    {
        // The project and thread ids are the ones promptJob() writes, so the sample jobs refer to
        // a project this controller has.
        controller.projects.push_back(KelvaroProject{QStringLiteral("p1"), QStringLiteral("Сайт")});
        controller.projects.back().threadId = QStringLiteral("th-p1");
        controller.selectedId = QStringLiteral("p1");
    }

    // The detail line of the card of the job `id`.
    static ElidedLabel *detailOf(QWidget &page, const QString &id)
    {
        // The line break in the pattern means the prompt must follow another line of the label and
        // must begin with "задание " and the id. Nothing marks the end of the id, so one id must
        // not be a prefix of another on the same page: "on" would also match the card of "one".
        // The first match wins, and null comes back when there is none.
        for (ElidedLabel *label : page.findChildren<ElidedLabel *>()) {
            if (label->fullText().contains(QStringLiteral("\nзадание ") + id))
                return label;
        }
        return nullptr;
    }
};

TEST_F(AutomationSettingsTest, TheLinkPushesThePageOnTheStackAndItsBackReturns)
{
    auto *root = new QWidget;
    PageStack stack(root);
    // The link is not handed the stack. Being a child of the stack's root page is its visible tie
    // to it.
    auto *link = new AutomationSettingsLink(controller, clock, root);
    stack.resize(900, 700);
    stack.show();
    link->click();
    ASSERT_TRUE(stack.canPop());
    auto *page = qobject_cast<AutomationSettings *>(stack.top());
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->isWindow()) << "a page of the window, not a window of its own";
    // Searched inside the page, so the button has to belong to the page itself and not to the
    // stack around it.
    QToolButton *back = test::named<QToolButton>(*page, QStringLiteral("Назад"));
    ASSERT_TRUE(back);
    // click() also works on a hidden button, so visibility needs a check of its own.
    ASSERT_TRUE(back->isVisible());

    back->click();
    EXPECT_FALSE(stack.canPop());
    EXPECT_EQ(stack.top(), root);
}

TEST_F(AutomationSettingsTest, AJobCardShowsAtMostThreeLaidOutLines)
{
    std::string longLine;
    // With the numbers 0 to 119 appended this gives 2,890 characters and no line break, so the
    // text can grow past three lines by wrapping alone.
    for (int word = 0; word < 120; ++word)
        longLine += "проверь ссылку номер " + std::to_string(word) + " ";
    // Two jobs overflow in different ways: "long" by wrapping a single line, "lines" by its four
    // explicit lines. "short" is the counterexample that must not be cut.
    test::writeText(profile.path() / "automations.json",
                    plainJson(Json{{"schema", 1},
                                   {"jobs",
                                    {promptJob("long", "задание long " + longLine),
                                     promptJob("lines", "задание lines\nвторая\nтретья\nчетвёртая"),
                                     promptJob("short", "задание short")}},
                                   {"runs", Json::array()}}));
    AutomationSettings page(controller, clock);
    page.resize(700, 900);
    page.show();

    for (const char *id : {"long", "lines"}) {
        ElidedLabel *detail = detailOf(page, QString::fromLatin1(id));
        ASSERT_TRUE(detail) << id;
        // Where the text is cut depends on the width the label gets from the layout, so the test
        // waits until the shown text differs from the full one.
        ASSERT_TRUE(test::waitUntil([&] { return detail->shownText() != detail->fullText(); })) << id;
        // The shown text has a line break at the end of each laid-out line, wrapped ones included,
        // so counting the parts counts the lines on screen even for "long".
        const QStringList lines = detail->shownText().split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), AutomationSettingsModel::cardDetailLines) << id;
        EXPECT_TRUE(lines.back().endsWith(QStringLiteral("…"))) << lines.back().toStdString();
        // Three lines take about three line spacings and a fourth would reach the bound. This
        // catches a label that cuts its text but still asks for the height of the full one.
        EXPECT_LT(detail->heightForWidth(detail->width()), detail->fontMetrics().lineSpacing() * 4) << id;
    }
    ElidedLabel *whole = detailOf(page, QStringLiteral("short"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->shownText(), whole->fullText()) << "three short lines are shown whole";
    EXPECT_TRUE(whole->shownText().endsWith(QStringLiteral("Текущий чат")));
}

TEST_F(AutomationSettingsTest, APressOnAJobCardsTextThroughTheWindowShowsItsPrompt)
{
    test::writeText(profile.path() / "automations.json",
                    plainJson(Json{{"schema", 1}, {"jobs", {promptJob("one", "задание one: проверь почту")}}, {"runs", Json::array()}}));
    auto *page = new AutomationSettings(controller, clock);
    // Under a theme that spaces body lines, as the studio's are, the card's title is rich text.
    AppearanceTheme spaced = materialTheme(courseSansFamily);
    spaced.bodyLineHeightPercent = 160;
    AppearanceApp frame(nullptr, page, spaced, QStringLiteral("Kelvaro"));
    frame.resize(700, 900);
    frame.show();
    BodyText *title = nullptr;
    // The predicate searches and stores at once: title stays null until a label with this text is
    // visible. It compares plainText(), since text() may hold markup for a rich-text title.
    ASSERT_TRUE(test::waitUntil([&] {
        for (BodyText *label : page->findChildren<BodyText *>())
            if (label->plainText() == QStringLiteral("Задание one") && label->isVisible())
                title = label;
        return title != nullptr;
    }));
    ElidedLabel *detail = detailOf(*page, QStringLiteral("one"));
    ASSERT_TRUE(detail);
    // The explicit element type is needed because the two labels are of different classes and a
    // bare braced list would not deduce a common one.
    for (QLabel *text : std::initializer_list<QLabel *>{title, detail}) {
        // The prompt's dialog runs its own loop: it is read and closed from inside it.
        QString shownPrompt;
        // Queued before the click, because the click may not return until the dialog has closed.
        // An ASSERT in the lambda leaves just the lambda. The wait after the click then fails on
        // the empty prompt and ends the test.
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(test::waitUntil([] { return test::openDialog() != nullptr; }));
            if (auto *prompt = test::openDialog()->findChild<QPlainTextEdit *>())
                shownPrompt = prompt->toPlainText();
            test::openDialog()->reject();
        });
        // The press goes to the top-level window and not to the label, so Qt has to route it to
        // whatever lies at that point. mapTo() turns the label's centre into frame coordinates and
        // needs the frame to be an ancestor of the label.
        QTest::mouseClick(frame.windowHandle(), Qt::LeftButton, {}, text->mapTo(&frame, text->rect().center()));
        ASSERT_TRUE(test::waitUntil([&] { return !shownPrompt.isEmpty(); })) << text->text().toStdString();
        EXPECT_EQ(shownPrompt, QStringLiteral("задание one: проверь почту"));
    }
}

TEST_F(AutomationSettingsTest, ATitleOrPromptPastItsLimitIsCutByUnitsCountedAndSavedAsItsFieldShowsIt)
{
    AutomationSettings page(controller, clock);
    page.show();
    AutomationFormDialog *dialog = page.openForm();
    ASSERT_TRUE(dialog);
    QLineEdit *title = nullptr;
    for (QLineEdit *field : dialog->findChildren<QLineEdit *>())
        if (field->accessibleName() == AutomationForm::titleLabel)
            title = field;
    ASSERT_TRUE(title);
    const QString limit = QString::number(ScheduledJob::titleLimit);
    QLabel *counter = test::named<QLabel>(*dialog, QStringLiteral("0/") + limit);
    ASSERT_TRUE(counter);
    // The callback ties the field, the counter and the form's title together. QString::size()
    // counts UTF-16 units, the same unit as the limit, so a character outside the basic plane
    // counts as two.
    test::typeAndPastePastLimit(*title, ScheduledJob::titleLimit, [&](const QString &shown) {
        EXPECT_EQ(counter->text(), QStringLiteral("%1/").arg(shown.size()) + limit);
        EXPECT_EQ(dialog->form().title(), shown);
    }, LimitCounts::Utf16Units);
    // Copied before the job is created, to be compared with the saved title at the end.
    const QString shown = title->text();
    // The prompt is cut at its 4,000 units too, before a pair that would pass them.
    auto *prompt = dialog->findChild<QPlainTextEdit *>();
    const QString pair = QString::fromUcs4(U"\U0001F4C5");
    // The emoji takes two units, so the text is 1 + 2 × 2000 = 4001 units long. A cut at exactly
    // 4000 would split the last pair, so the whole pair goes and 1 + 2 × 1999 = 3999 units stay.
    prompt->setPlainText(QStringLiteral("a") + pair.repeated(2000));
    EXPECT_EQ(prompt->toPlainText(), QStringLiteral("a") + pair.repeated(1999));
    EXPECT_TRUE(test::named<QLabel>(*dialog, QStringLiteral("3999/4000")));
    prompt->setPlainText(QStringLiteral("Проверь сборку"));
    dialog->form().pick(QDate(2023, 11, 15), QTime(9, 30));
    test::named<QPushButton>(*dialog, AutomationForm::createLabel)->click();
    // A form that refuses its input leaves the list empty, so the form's own error is printed with
    // the failure.
    ASSERT_EQ(controller.automations().jobs().size(), 1u) << dialog->form().error().toStdString();
    EXPECT_EQ(controller.automations().jobs().at(0).title, shown);
}

TEST_F(AutomationSettingsTest, AJobIsSwitchedOnAndOffByASwitch)
{
    Json on = promptJob("on", "задание on");
    on["enabled"] = true;
    test::writeText(profile.path() / "automations.json",
                    plainJson(Json{{"schema", 1}, {"jobs", {promptJob("off", "задание off"), on}}, {"runs", Json::array()}}));
    AutomationSettings page(controller, clock);
    page.show();
    ASSERT_TRUE(test::waitUntil([&] { return page.findChildren<QCheckBox *>().size() == 2; }));
    for (const QString title : {QStringLiteral("Задание off"), QStringLiteral("Задание on")}) {
        QCheckBox *toggle = nullptr;
        for (QCheckBox *found : page.findChildren<QCheckBox *>())
            if (found->accessibleName() == title)
                toggle = found;
        ASSERT_NE(toggle, nullptr) << title.toStdString();
        EXPECT_EQ(toggle->property("variant").toString(), QStringLiteral("switch"));
        // The expected state is read from the title: "Задание on" ends with "on" and must be
        // checked, "Задание off" does not and must be unchecked.
        EXPECT_EQ(toggle->isChecked(), title.endsWith(QStringLiteral("on")));
    }
}

TEST_F(AutomationSettingsTest, JobCardsOfOneTwoAndManyLinesSettleAtEveryWidth)
{
    // The run of 60 letters has no place to break, so that card also covers a word which cannot
    // wrap at narrow widths.
    test::writeText(profile.path() / "automations.json",
                    plainJson(Json{{"schema", 1},
                                   {"jobs",
                                    {promptJob("long", "задание long " + std::string(60, 'x') + " проверь ссылки на сайте и напиши отчёт"),
                                     promptJob("lines", "задание lines\nвторая\nтретья\nчетвёртая"),
                                     promptJob("greeting", "задание greeting: Привет! Перечисли файлы в папке."),
                                     promptJob("short", "задание short")}},
                                   {"runs", Json::array()}}));
    loadCourseSans();
    auto *page = new AutomationSettings(controller, clock);
    AppearanceTheme spaced = materialTheme(courseSansFamily);
    spaced.bodyLineHeightPercent = 160;
    AppearanceApp frame(nullptr, page, spaced, QStringLiteral("Kelvaro"));
    frame.show();
    // Without this wait the layout checks could run on a page that has no cards yet.
    ASSERT_TRUE(test::waitUntil([&] { return detailOf(*page, QStringLiteral("greeting")) != nullptr; }));
    EXPECT_TRUE(test::settlesAsAScreen(frame));
    auto *jobs = page->findChild<QScrollArea *>();
    ASSERT_TRUE(jobs);
    // A scroll bar that appears narrows the cards, which may wrap to another height and make the
    // bar unnecessary again. The inner area gets its own check for such a loop.
    EXPECT_TRUE(test::settlesWhereAnInnerScrollBarComesAndGoes(frame, *jobs, test::widthsUpTo(200, 700, 700, 7, 2)));
}

} // namespace
} // namespace brevanta
