/*
 * Runs the model of the remote wake setup page against a scripted client that records what it was
 * asked to do. check() prepares a plan for one computer, asks the user and, after a yes, goes
 * straight on to a wake test; test() asks and then tests one given mode. The tests steer the
 * client through its plan, modes, failures and open flag, and read the outcome from the model's
 * status, error, buttons and verified modes. Where the middle of a run matters, a gate holds the
 * wake test until it is completed by hand.
 */
#include "app/studio/wake_pages/remote_wake_setup_page_model.h"

#include "tests/app/wake/running_task.h"
#include "tests/support/app/scripted_wake_setup_client.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <memory>

namespace brevanta::test {
namespace {

using SetupPageModel = RemoteWakeSetupPageModel;

// One recorded call of the ask callback, with the strings in the order in which the callback
// receives them.
struct Question
{
    QString title;
    QString text;
    QString no;
    QString yes;
};

class RemoteWakeSetupPageModelTest : public ::testing::Test
{
protected:
    RemoteWakeSetupPageModelTest()
    {
        model->setAsk([this](QString title, QString text, QString no, QString yes) {
            questions.push_back({title, text, no, yes});
            // The answer is read when the question is asked, so a test can change it between two
            // calls on the same model.
            return answered(answer);
        });
    }

    // Keeps the order of the model's buttons, so comparing the lists checks order as well as
    // wording.
    QStringList buttonLabels() const
    {
        QStringList labels;
        for (const SetupPageModel::ModeButton &button : model->modeButtons())
            labels << button.label;
        return labels;
    }

    // Must stay above model, whose initialiser uses this pointer: members are initialised in the
    // order of their declaration.
    ScriptedSetupClient *client = new ScriptedSetupClient;
    std::unique_ptr<SetupPageModel> model = std::make_unique<SetupPageModel>(client, QStringLiteral("pc-1"), QStringLiteral("Рабочий"));
    std::vector<Question> questions;
    // Cancel is the default, so a test that wants a wake test to run has to set this first.
    bool answer = false;
};

TEST_F(RemoteWakeSetupPageModelTest, ACheckAsksAtOnceForSleepAndCancelKeepsThePlanAndBothTests)
{
    EXPECT_EQ(model->title(), "Удалённый запуск · Рабочий");
    EXPECT_FALSE(model->showsPlan());
    runTask(model->check());

    EXPECT_EQ(client->prepared, std::vector<QString>{"pc-1"});
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Вы рядом с компьютером?");
    EXPECT_EQ(questions[0].text,
              "Сейчас компьютер уснёт. Приложение попробует разбудить его и проверит готовность. Не нажимайте кнопку "
              "питания во время проверки. Если пробуждение не сработает, потребуется включить ПК вручную.");
    EXPECT_EQ(questions[0].no, "Отмена");
    EXPECT_EQ(questions[0].yes, "Я рядом, можно проверить");
    // The question comes after the preparation. Declining it therefore leaves a usable plan
    // behind, while the client has not been asked to test anything.
    EXPECT_TRUE(client->tests.empty());
    EXPECT_TRUE(model->showsPlan());
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->status(), "Путь найден. Для настоящего испытания вы должны быть рядом с компьютером.");
    EXPECT_EQ(buttonLabels(), (QStringList{"Проверить пробуждение из сна", "Проверить пробуждение из гибернации"}));
    EXPECT_EQ(model->wakeRowText(), "Пока не проверено. Одной настройки сети недостаточно.");
    EXPECT_FALSE(model->wakeVerified());

    // The hibernation button asks its own question.
    runTask(model->test(WakeMode::Hibernate));
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_TRUE(questions[1].text.startsWith("Сейчас компьютер перейдёт в гибернацию. Приложение"));
    EXPECT_TRUE(client->tests.empty());
}

TEST_F(RemoteWakeSetupPageModelTest, YesRunsTheSleepTestToItsVerifiedButtonAndTheOrdinarySendingNote)
{
    answer = true;
    // Set before the check starts, so that the client's wake test waits on it and the busy state
    // can be examined.
    client->testGate = std::make_shared<Completion>();
    // Starts the check and leaves it in flight. The next line already finds the sleep test
    // recorded, so the check has run through preparation and question up to the gate.
    RunningTask<void> checking(model->check());
    ASSERT_EQ(client->tests, std::vector<WakeMode>{WakeMode::Sleep});
    EXPECT_TRUE(model->busy());
    EXPECT_EQ(model->status(), "Сигнал отправлен. Ждём подтверждения пробуждения");
    // One action at a time: neither a check nor another test starts meanwhile.
    runTask(model->check());
    runTask(model->test(WakeMode::Hibernate));
    // Still one preparation and one question: the two calls above ended without reaching the
    // client or the user, although the answer would have been yes.
    EXPECT_EQ(client->prepared.size(), 1u);
    EXPECT_EQ(questions.size(), 1u);

    client->testGate->complete();
    ASSERT_TRUE(checking.finish());
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->verifiedModes(), std::set<WakeMode>{WakeMode::Sleep});
    EXPECT_EQ(buttonLabels(), (QStringList{"Сон проверен — проверить ещё раз", "Проверить пробуждение из гибернации"}));
    EXPECT_EQ(model->wakeRowText(), "Проверено пробуждение из сна");
    EXPECT_TRUE(model->wakeVerified());
    EXPECT_FALSE(model->error());
}

TEST_F(RemoteWakeSetupPageModelTest, TheOfferedModesDecideTheFirstTestAndTheButtons)
{
    struct Case
    {
        Json inspection;
        // The modes the client must have been asked to test, in order. With hibernate and shutdown
        // offered this is Hibernate alone and one button remains; with shutdown alone there is
        // neither test nor button.
        std::vector<WakeMode> tested;
        QStringList buttons;
        // Left empty where the case makes no claim about the final status; the loop then skips
        // that comparison.
        std::optional<QString> status;
    };
    const QString noMode = "ОС не предоставила доступный режим для испытания. Обычная работа при включённом ПК доступна.";
    const Case cases[] = {
        {Json{{"power_modes", {"shutdown"}}}, {}, {}, noMode},
        {Json{{"power_modes", {"hibernate", "shutdown"}}}, {WakeMode::Hibernate}, {"Гибернация проверена — проверить ещё раз"}, {}},
        // A report without the list offers both.
        {Json::object(), {WakeMode::Sleep}, {"Сон проверен — проверить ещё раз", "Проверить пробуждение из гибернации"}, {}},
    };
    answer = true;
    for (const Case &c : cases) {
        // A new client and page for each case, so that recorded tests and verified modes don't
        // carry over from the one before.
        auto *scripted = new ScriptedSetupClient;
        scripted->plan = planWith(c.inspection);
        SetupPageModel page(scripted, QStringLiteral("pc-1"), QStringLiteral("Рабочий"));
        page.setAsk([](QString, QString, QString, QString) { return answered(true); });
        runTask(page.check());
        QStringList labels;
        for (const SetupPageModel::ModeButton &button : page.modeButtons())
            labels << button.label;
        EXPECT_EQ(scripted->tests, c.tested) << c.inspection.dump();
        EXPECT_EQ(labels, c.buttons) << c.inspection.dump();
        if (c.status) {
            EXPECT_EQ(page.status(), c.status);
        }
    }
}

TEST_F(RemoteWakeSetupPageModelTest, AnotherRouteThanTheProvenOneEmptiesTheVerifiedModes)
{
    client->modes = {WakeMode::Sleep, WakeMode::Hibernate};
    // Setting the field alone tells the model nothing; it takes over the client's modes on this
    // signal.
    emit client->changed();
    EXPECT_EQ(model->verifiedModes().size(), 2u);

    // The proof holds over the route the check finds again: the modes stay.
    client->verified = VerifiedWakeTarget{client->plan.route, {}};
    runTask(model->check());
    EXPECT_EQ(buttonLabels(),
              (QStringList{"Сон проверен — проверить ещё раз", "Гибернация проверена — проверить ещё раз"}));

    // The inspection is kept, so both modes stay on offer and the loss of the proof comes from the
    // route and not from the report.
    client->plan = planWith(client->plan.inspection, QStringLiteral("req"));
    runTask(model->check());
    // The client's own list still names both modes here. The model has emptied its set and did not
    // refill it from the client during the check.
    EXPECT_TRUE(model->verifiedModes().empty());
    EXPECT_EQ(buttonLabels(), (QStringList{"Проверить пробуждение из сна", "Проверить пробуждение из гибернации"}));
    EXPECT_EQ(model->wakeRowText(), "Пока не проверено. Одной настройки сети недостаточно.");
    // Modes only come back with the client's news of them.
    client->modes = {WakeMode::Hibernate};
    emit client->changed();
    EXPECT_EQ(model->wakeRowText(), "Проверено пробуждение из гибернации");
}

TEST_F(RemoteWakeSetupPageModelTest, FailuresAreShownAndThePlanAndModesStay)
{
    // Answered with cancel, which leaves a plan in place without a test. The yes set next lets the
    // following test run and fail.
    runTask(model->check());
    answer = true;
    client->testFailure = QStringLiteral("Пробуждение не подтверждено. Возможно, потребуется включить компьютер вручную.");
    runTask(model->test(WakeMode::Sleep));
    // The client's own wording is not passed on: the model shows its line for a test that was not
    // confirmed.
    EXPECT_EQ(model->error(), "Проверка не завершилась вовремя. Если компьютер не проснулся, включите его обычной "
                              "кнопкой. Поручение автоматически повторяться не будет.");
    EXPECT_FALSE(model->status()) << "no waiting line stays beside the failure";
    EXPECT_TRUE(model->verifiedModes().empty());

    client->prepareFailure = QStringLiteral("wake_target_not_ready");
    runTask(model->check());
    // Here too the client's code wake_target_not_ready is turned into a sentence for the user.
    EXPECT_EQ(model->error(), "Компьютер пока не готов. Проверьте вход в приложение и завершение текущей работы.");
    EXPECT_FALSE(model->status()) << "«Проверяем возможности компьютера» ends with the failed check";
    // The plan comes from the first check, and a later check that fails does not take it away.
    EXPECT_TRUE(model->showsPlan());
    EXPECT_EQ(model->modeButtons().size(), 2u);
}

TEST_F(RemoteWakeSetupPageModelTest, AChangedAccountDropsTheResultAndDisablesEverything)
{
    answer = true;
    client->testGate = std::make_shared<Completion>();
    RunningTask<void> checking(model->check());
    ASSERT_TRUE(model->busy());
    // No signal goes out here, so the model has to notice the closed client by itself when the
    // gated test returns.
    client->open = false;
    client->testGate->complete();
    ASSERT_TRUE(checking.finish());
    EXPECT_TRUE(model->verifiedModes().empty());
    // A result that arrives after the change is dropped quietly and not reported as a failed test.
    EXPECT_FALSE(model->error());
    EXPECT_FALSE(model->showsPlan());
    EXPECT_EQ(model->title(), "Удалённый запуск");

    runTask(model->check());
    // The count is still that of the first check: the second one ended before it reached the
    // client.
    EXPECT_EQ(client->prepared.size(), 1u);
    // While the page is shown, the client's news still adds the modes it proved; the page keeps
    // them out of sight until it is opened again.
    client->modes = {WakeMode::Sleep};
    emit client->changed();
    EXPECT_EQ(model->verifiedModes(), std::set<WakeMode>{WakeMode::Sleep});
    EXPECT_FALSE(model->showsPlan());
}

} // namespace
} // namespace brevanta::test
