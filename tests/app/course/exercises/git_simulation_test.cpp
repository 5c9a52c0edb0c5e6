/*
 * Checks a small model of commit, edit, test and restore by running strings of action letters and
 * comparing the state they reach. The run helper plays each string on a fresh GitSimulation, and
 * GitActions compares its flags and last message with a table row. The working copy and the last
 * commit can each be working or broken, and a restore copies the committed state back, good or
 * bad. The remaining tests cover commit labels and the lines that describe the file and its
 * result.
 */
#include "app/course/exercises/git_simulation.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

// Runs actions written as letters: c commit, e edit, t test, r restore.
GitSimulation run(const std::string &actions)
{
    GitSimulation simulation;
    for (char action : actions) {
        switch (action) {
        case 'c': simulation.commit(); break;
        case 'e': simulation.edit(); break;
        case 't': simulation.test(); break;
        case 'r': simulation.restore(); break;
        // Adds a failure without ending the loop, so the letters after an unknown one still run.
        default: ADD_FAILURE() << "unknown action " << action;
        }
    }
    return simulation;
}

struct GitCase
{
    const char *name;
    std::string actions;
    // These are independent: restored can be true with broken when the commit itself was broken,
    // and done can stay true after a new edit breaks the copy.
    bool done, broken, restored;
    QString message;
};

class GitActions : public testing::TestWithParam<GitCase>
{
};

TEST_P(GitActions, LeadToTheirState)
{
    const GitCase &row = GetParam();
    const GitSimulation simulation = run(row.actions);
    EXPECT_EQ(simulation.done(), row.done);
    EXPECT_EQ(simulation.broken(), row.broken);
    EXPECT_EQ(simulation.restored(), row.restored);
    EXPECT_EQ(simulation.message(), row.message);
}

const QString gitSolvedText =
    QStringLiteral("Возврат подтверждён: добавление снова работает. Вы восстановили проверенную версию.");
const QString workingText =
    QStringLiteral("Добавление работает. Сохраните коммит, внесите поломку и пройдите возврат.");
const QString brokenRestoreText =
    QStringLiteral("Вернулась сломанная версия из коммита. Коммит не исправляет содержимое.");

// In cetrt the commit saves a working copy, the edit breaks it, the test fails, the restore
// repairs it and the second test passes, which sets done. Without a failed test, as in cert, the
// passing test doesn't solve it. In cectrtrt the second commit saves the broken copy, so every
// restore brings the fault back and no test can pass. An edit clears restored but not done, and a
// restore before any commit changes none of the flags.
INSTANTIATE_TEST_SUITE_P(
    Git, GitActions,
    testing::Values(
        GitCase{"Initial", "", false, false, false, "Сначала сохраните работающую версию. Затем попробуйте её сломать."},
        GitCase{"FiveStepSolution", "cetrt", true, false, true, gitSolvedText},
        GitCase{"TestBeforeAnyFailure", "ct", false, false, false, workingText},
        GitCase{"RestoreWithoutFailedTest", "cert", false, false, true, workingText},
        GitCase{"ThenFailAndRestore", "certetrt", true, false, true, gitSolvedText},
        GitCase{"FailedTest", "cet", false, true, false,
                "Проверка не пройдена: кнопка «Добавить» не создаёт запись."},
        GitCase{"RestoreWithoutCommit", "er", false, true, false,
                "Точки ещё нет. Нечего восстанавливать: сначала сохраните версию."},
        GitCase{"Edit", "ce", false, true, false,
                "После изменения кнопка перестала работать. Проверьте, что именно сломалось."},
        GitCase{"BrokenCommit", "cec", false, true, false,
                "Коммит создан, но в нём сломанная версия. Git сохраняет код, а не доказывает его правильность."},
        GitCase{"BrokenCommitIsADeadEnd", "cectrtrt", false, true, true,
                "Проверка не пройдена: кнопка «Добавить» не создаёт запись."},
        GitCase{"EveryRestoreBringsTheBrokenCopyBack", "cectrtrr", false, true, true, brokenRestoreText},
        GitCase{"RestoringTwice", "cetrr", false, false, true,
                "Код вернулся к коммиту c01. Теперь проверьте приложение."},
        GitCase{"SolvedStaysSolvedAfterEdit", "cetrte", true, true, false,
                "После изменения кнопка перестала работать. Проверьте, что именно сломалось."},
        GitCase{"SolvedAgainAfterAnotherRound", "cetrtetrt", true, false, true, gitSolvedText}),
    [](const testing::TestParamInfo<GitCase> &info) { return std::string(info.param.name); });

TEST(GitSimulation, CommitsAreLabelledByTheirCount)
{
    GitSimulation simulation;
    EXPECT_EQ(simulation.historyLine(), QStringLiteral("История: пока нет коммитов"));
    simulation.commit();
    EXPECT_EQ(simulation.message(),
              QStringLiteral("Рабочее состояние сохранено в коммите c01. Теперь есть точка возврата."));
    simulation.edit();
    simulation.commit();
    EXPECT_EQ(simulation.historyLine(), QStringLiteral("Коммит c02: с поломкой"));
    // Compared as an optional, so a missing value would fail just as false would.
    EXPECT_EQ(simulation.committedBroken(), std::optional<bool>(true));

    // The copy isn't edited between these commits, yet each one still counts.
    GitSimulation ten = run("cccccccccc");
    EXPECT_EQ(ten.commits(), 10);
    // The label is c0 followed by the count, not a number padded to two digits: commit 2 is c02
    // and commit 10 is c010.
    EXPECT_EQ(ten.historyLine(), QStringLiteral("Коммит c010: рабочая версия"));
    EXPECT_EQ(ten.message(), QStringLiteral("Рабочее состояние сохранено в коммите c010. Теперь есть точка возврата."));
}

TEST(GitSimulation, ThePanelLinesFollowTheWorkingCopy)
{
    GitSimulation simulation;
    EXPECT_EQ(simulation.fileLine(), QStringLiteral("app.js · рабочая версия"));
    EXPECT_EQ(simulation.resultLine(), QStringLiteral("Добавить → новая задача"));
    // No commit has been made, so these lines must come from the working copy and not from the
    // history.
    simulation.edit();
    EXPECT_EQ(simulation.fileLine(), QStringLiteral("app.js · после поломки"));
    EXPECT_EQ(simulation.resultLine(), QStringLiteral("Добавить → ничего не происходит"));
}

} // namespace
} // namespace brevanta
