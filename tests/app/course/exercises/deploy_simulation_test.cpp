/*
 * Checks a simulated release and rollback by running lists of action words and comparing the state
 * they lead to. runDeploy turns each word into a call on a fresh DeploySimulation, and
 * DeployActions compares the hosted version, flags and last message with a table row. The solved
 * state depends on order: opening the site is the step that confirms a rollback. A separate test
 * reads the panel lines, which the table leaves out.
 */
#include "app/course/exercises/deploy_simulation.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

// Actions as words: push, publish, stop, open, update, rollback.
DeploySimulation runDeploy(const std::vector<std::string> &actions)
{
    DeploySimulation simulation;
    for (const std::string &action : actions) {
        // An unknown word is recorded with ADD_FAILURE, which doesn't stop the run: the row fails,
        // but its remaining actions are still carried out.
        if (action == "push")
            simulation.push();
        else if (action == "publish")
            simulation.publish();
        else if (action == "stop")
            simulation.stopLocal();
        else if (action == "open")
            simulation.openHosted();
        else if (action == "update")
            simulation.update();
        else if (action == "rollback")
            simulation.rollback();
        else
            ADD_FAILURE() << "unknown action " << action;
    }
    return simulation;
}

struct DeployCase
{
    // Becomes part of the test's name, so it must be unique within the table and use characters
    // that GoogleTest accepts there.
    const char *name;
    std::vector<std::string> actions;
    // Empty until the first publish, which is different from any version number.
    std::optional<int> hosted;
    bool rolledBack, done;
    QString message;
};

class DeployActions : public testing::TestWithParam<DeployCase>
{
};

TEST_P(DeployActions, LeadToTheirState)
{
    const DeployCase &row = GetParam();
    const DeploySimulation simulation = runDeploy(row.actions);
    EXPECT_EQ(simulation.hostedVersion(), row.hosted);
    EXPECT_EQ(simulation.rolledBack(), row.rolledBack);
    EXPECT_EQ(simulation.done(), row.done);
    EXPECT_EQ(simulation.message(), row.message);
}

const QString solvedText =
    QStringLiteral("Версия 1 снова доступна после возврата. Выпуск и восстановление проверены.");
// Publish hosts version 1, update replaces it with 2 and rollback returns to 1. The final open
// finds version 1 with the local process stopped, and that sets done.
const std::vector<std::string> solution = {"publish", "stop", "update", "rollback", "open"};

std::vector<std::string> afterSolution(std::vector<std::string> more)
{
    // Works on a copy, so the shared solution stays the same for the other rows.
    std::vector<std::string> actions = solution;
    actions.insert(actions.end(), more.begin(), more.end());
    return actions;
}

// LocalStillRunning rolls back to version 1 but isn't done, as the local process still runs.
// Publishing after an update also hosts version 1, yet rolledBack stays false and opening doesn't
// solve it. Once a rollback has happened, the flag outlives a later update, so publish followed by
// open is then enough. After the solution, update alone keeps done; opening version 2 clears it,
// and another rollback and open sets it again.
INSTANTIATE_TEST_SUITE_P(
    Deploy, DeployActions,
    testing::Values(
        DeployCase{"Initial", {}, std::nullopt, false, false,
                   "Коммит и push сохраняют код. Попробуйте открыть публичную версию до публикации."},
        DeployCase{"Solution", solution, 1, true, true, solvedText},
        DeployCase{"OpenBeforeRelease", {"push", "open"}, std::nullopt, false, false,
                   "Внешнего выпуска ещё нет. Сначала разместите приложение."},
        DeployCase{"LocalStillRunning", {"publish", "update", "rollback", "open"}, 1, true, false,
                   "Учебный хостинг отвечает: версия 1. Локальный процесс работает."},
        DeployCase{"RollbackBeforeUpdate", {"publish", "rollback"}, 1, false, false, "Сначала выпустите версию 2."},
        DeployCase{"UpdateBeforeRelease", {"update"}, std::nullopt, false, false, "Сначала нужен первый выпуск."},
        DeployCase{"PublishAfterUpdateIsNoRollback", {"publish", "stop", "update", "publish", "open"}, 1, false, false,
                   "Учебный хостинг отвечает: версия 1. Локальный процесс остановлен."},
        DeployCase{"PublishAfterAnEarlierRollbackSolves",
                   {"publish", "update", "rollback", "stop", "update", "publish", "open"},
                   1, true, true, solvedText},
        DeployCase{"NewReleaseClearsDone", afterSolution({"update", "open"}), 2, true, false,
                   "Учебный хостинг отвечает: версия 2. Локальный процесс остановлен."},
        DeployCase{"UpdateAloneKeepsDone", afterSolution({"update"}), 2, true, true,
                   "Опубликована версия 2. Для возврата нужен предыдущий выпуск."},
        DeployCase{"RollbackSolvesAgain", afterSolution({"update", "open", "rollback", "open"}), 1, true, true,
                   solvedText}),
    [](const testing::TestParamInfo<DeployCase> &info) { return std::string(info.param.name); });

TEST(DeploySimulation, ThePanelLinesFollowTheState)
{
    DeploySimulation simulation;
    EXPECT_EQ(simulation.siteLine(), QStringLiteral("Сайт ещё не опубликован"));
    EXPECT_EQ(simulation.localLine(), QStringLiteral("Локальный процесс: работает"));
    EXPECT_EQ(simulation.repositoryLine(), QStringLiteral("Репозиторий: без отправки"));
    simulation.push();
    simulation.publish();
    simulation.update();
    // Stopping comes last because message() describes the latest action. The hosted version stays
    // 2, showing that it doesn't depend on the local process.
    simulation.stopLocal();
    EXPECT_EQ(simulation.siteLine(), QStringLiteral("Хостинг · версия 2"));
    EXPECT_EQ(simulation.localLine(), QStringLiteral("Локальный процесс: остановлен"));
    EXPECT_EQ(simulation.repositoryLine(), QStringLiteral("Репозиторий: код отправлен"));
    EXPECT_EQ(simulation.message(), QStringLiteral("Локальный процесс остановлен. Хостинг от него не зависит."));
}

} // namespace
} // namespace brevanta
