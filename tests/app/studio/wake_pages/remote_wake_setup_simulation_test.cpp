#include "app/studio/wake_pages/remote_wake_setup_page_model.h"

#include "tests/app/wake/running_task.h"
#include "tests/app/wake/wake_fakes.h"
#include "tests/support/app/scripted_wake_setup_client.h"
#include "tests/support/app/wake_simulation.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace brevanta::test {
namespace {

// The setup page of the remote control "req" for the computer "tgt", over the link's shared wake
// client, with the mediator and the target of the simulation behind the relay.
class RemoteWakeSetupSimulationTest : public ::testing::Test
{
protected:
    RemoteWakeSetupSimulationTest()
    {
        world.openToRequester();
        model->setAsk([this](QString title, QString, QString, QString) {
            questions << title;
            return answered(answer);
        });
    }

    QStringList buttonLabels() const
    {
        QStringList labels;
        for (const RemoteWakeSetupPageModel::ModeButton &button : model->modeButtons())
            labels << button.label;
        return labels;
    }

    WakeFakes fakes;
    WakeSimulation world;
    std::unique_ptr<RemoteWakeSetupPageModel> model{
        RemoteWakeSetupPageModel::forComputer(world.requester.link, QStringLiteral("tgt"), QStringLiteral("Компьютер"))};
    QStringList questions;
    bool answer = false;
};

TEST_F(RemoteWakeSetupSimulationTest, ACheckAsksForSleepAtOnceAndTheTestNeedsAReadyComputer)
{
    RunningTask<void> declined(model->check());
    ASSERT_TRUE(world.drive([&] { return declined.done(); }));
    declined.result();
    ASSERT_TRUE(model->showsPlan()) << model->error().value_or(QString()).toStdString();
    EXPECT_EQ(model->plan()->inspection.at("power_modes"), Json::array({"sleep", "hibernate", "shutdown"}));
    EXPECT_EQ(questions, QStringList{"Вы рядом с компьютером?"});
    EXPECT_EQ(model->status(), "Путь найден. Для настоящего испытания вы должны быть рядом с компьютером.");
    EXPECT_EQ(buttonLabels(), (QStringList{"Проверить пробуждение из сна", "Проверить пробуждение из гибернации"}));

    // The target's agent is neither signed in nor idle in a project: the test stops at its first
    // probe, before anything is armed, and the page keeps its plan.
    answer = true;
    RunningTask<void> testing(model->test(WakeMode::Sleep));
    ASSERT_TRUE(world.drive([&] { return testing.done(); }));
    EXPECT_EQ(model->error(), "Компьютер пока не готов. Проверьте вход в приложение и завершение текущей работы.");
    EXPECT_FALSE(world.targetAsleep());
    EXPECT_TRUE(model->verifiedModes().empty());
    EXPECT_TRUE(model->showsPlan());
    EXPECT_EQ(model->modeButtons().size(), 2u);
}

TEST_F(RemoteWakeSetupSimulationTest, YesRunsTheRealSleepTestToTheVerifiedMode)
{
    world.addMediator();
    answer = true;
    // The check asks for sleep at once; the answer starts the test, which sends the target to sleep.
    RunningTask<void> checking(model->check());
    ASSERT_TRUE(world.drive([&] { return checking.done() || !world.mediatorBroker.datagrams().isEmpty(); }));
    ASSERT_TRUE(world.targetAsleep()) << model->error().value_or(QString()).toStdString();
    world.wakeTarget();
    ASSERT_TRUE(world.drive([&] { return checking.done(); }));
    checking.result();

    EXPECT_EQ(questions, QStringList{"Вы рядом с компьютером?"});
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->verifiedModes(), std::set<WakeMode>{WakeMode::Sleep});
    EXPECT_EQ(buttonLabels(), (QStringList{"Сон проверен — проверить ещё раз", "Проверить пробуждение из гибернации"}));
    EXPECT_EQ(world.mediatorBroker.datagrams().size(), 1);
}

} // namespace
} // namespace brevanta::test
