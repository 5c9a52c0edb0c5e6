/*
 * Runs scripted action sequences on the data storage simulation and compares records, checks and
 * message at the end of each. The simulation keeps a current list, a stored list per browser and
 * an exported backup; persistence decides whether the current list survives a reload or a change
 * of browser. Most cases are table rows played by run(), and two separate tests look at copying
 * and at the panel texts.
 */
#include "app/course/exercises/data_simulation.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

// Actions as words: on, off, add, reload, switch, export, clear, import, bad.
DataSimulation run(const std::vector<std::string> &actions)
{
    DataSimulation simulation;
    for (const std::string &action : actions) {
        // Each word calls one method. An unknown word fails the test, so a typing error in a row
        // cannot pass as an action that did nothing.
        if (action == "on" || action == "off")
            simulation.setPersistent(action == "on");
        else if (action == "add")
            simulation.add();
        else if (action == "reload")
            simulation.reload();
        else if (action == "switch")
            simulation.switchOrigin();
        else if (action == "export")
            simulation.exportData();
        else if (action == "clear")
            simulation.clear();
        else if (action == "import" || action == "bad")
            simulation.importData(action == "bad");
        else
            ADD_FAILURE() << "unknown action " << action;
    }
    return simulation;
}

// One row: the actions to play from a new simulation and the full state expected after the last of
// them.
struct DataCase
{
    // Becomes part of the test's name, so it must be unique among the rows and hold only letters,
    // digits and underscores.
    const char *name;
    std::vector<std::string> actions;
    QStringList records;
    // Expected marks for the three checks. Once earned they stay, as the last row shows by going
    // on after all three have passed.
    bool reload, restore, badFile;
    QString message;
};

class DataActions : public testing::TestWithParam<DataCase>
{
};

TEST_P(DataActions, LeadToTheirState)
{
    const DataCase &row = GetParam();
    const DataSimulation simulation = run(row.actions);
    EXPECT_EQ(simulation.records(), row.records);
    EXPECT_EQ(simulation.reloadChecked(), row.reload);
    EXPECT_EQ(simulation.restoreChecked(), row.restore);
    EXPECT_EQ(simulation.badFileChecked(), row.badFile);
    // solved() has no column of its own: it must equal all three checks together.
    EXPECT_EQ(simulation.solved(), row.reload && row.restore && row.badFile);
    EXPECT_EQ(simulation.message(), row.message);
}

const QString prepare = QStringLiteral("Подготовить проект");
const QString launch = QStringLiteral("Проверить запуск");
const QString emptyReload =
    QStringLiteral("После перезапуска здесь пусто. Память страницы не является сохранением.");
const QString switched = QStringLiteral("У другого браузера своё хранилище. Для переноса нужна копия данных.");

// Reload passes its check only when saved records survive it, so an empty saved list earns
// nothing. Restore needs an import into an empty list: export, add, import goes from 2 to 3 and
// back to 2 records, yet leaves the check open. The bad file passes its check at once and changes
// no records. New records are numbered by list size plus one, so the first after a clear is 1. A
// switch to the other browser shows its own empty list, and switching back restores only what was
// stored.
INSTANTIATE_TEST_SUITE_P(
    Data, DataActions,
    testing::Values(
        DataCase{"Initial", {}, {prepare, launch}, false, false, false,
                 "Обновите страницу. Куда исчезнет список, если он только в памяти?"},
        DataCase{"SixStepSolution",
                 {"on", "reload", "export", "clear", "import", "bad"},
                 {prepare, launch},
                 true, true, true,
                 "wrong.json отклонён: неверный формат. Текущий список не изменён."},
        DataCase{"ReloadKeepsSavedRecords", {"on", "reload"}, {prepare, launch}, true, false, false,
                 "После перезапуска осталось 2 записи. Сохранение проверено."},
        DataCase{"ReloadInMemoryEmpties", {"reload"}, {}, false, false, false, emptyReload},
        DataCase{"ReloadOfAnEmptyListChecksNothing", {"on", "clear", "reload"}, {}, false, false, false, emptyReload},
        DataCase{"OtherBrowserIsEmpty", {"on", "switch"}, {}, false, false, false, switched},
        DataCase{"SwitchingBackRestoresTheList", {"on", "switch", "switch"}, {prepare, launch}, false, false, false,
                 switched},
        DataCase{"SwitchingInMemoryLosesTheList", {"switch", "switch"}, {}, false, false, false, switched},
        DataCase{"ImportOverANonEmptyList",
                 {"export", "add", "import"},
                 {prepare, launch},
                 false, false, false,
                 "Копия восстановлена. В списке 2 записи."},
        DataCase{"ImportBeforeExport", {"clear", "import"}, {}, false, false, false,
                 "Корректной копии ещё нет. Сначала сделайте экспорт."},
        DataCase{"ImportIntoAnEmptyList", {"export", "clear", "import"}, {prepare, launch}, false, true, false,
                 "Копия восстановлена. В списке 2 записи."},
        DataCase{"BadFileChangesNothing", {"clear", "bad"}, {}, false, false, true,
                 "wrong.json отклонён: неверный формат. Текущий список не изменён."},
        DataCase{"ExportOfNothing", {"clear", "export"}, {}, false, false, false,
                 "Сначала добавьте хотя бы одну запись."},
        DataCase{"ExportCountsRecords", {"add", "export"}, {prepare, launch, "Новое дело 3"}, false, false, false,
                 "Учебный файл backup.json содержит 3 записи. Это копия данных, не коммит кода."},
        DataCase{"NumberingStartsAgainAfterAClear", {"clear", "add"}, {"Новое дело 1"}, false, false, false,
                 "Запись добавлена."},
        DataCase{"SwitchingOffKeepsTheSavedList", {"on", "off", "switch", "on", "switch"}, {prepare, launch}, false,
                 false, false, switched},
        DataCase{"ChecksNeverTurnOff",
                 {"on", "reload", "export", "clear", "import", "bad", "off", "reload", "export", "add", "import"},
                 {prepare, launch},
                 true, true, true,
                 "Копия восстановлена. В списке 2 записи."}),
    [](const testing::TestParamInfo<DataCase> &info) { return std::string(info.param.name); });

TEST(DataSimulation, ListsAreCopiedNotShared)
{
    DataSimulation simulation;
    simulation.setPersistent(true);
    // The backup takes the 2 initial records. The add() after it brings the stored list to 3 and
    // must leave the backup at 2.
    simulation.exportData();
    simulation.add();
    EXPECT_EQ(simulation.backup()->size(), 2);
    EXPECT_EQ(simulation.stored(DataSimulation::thisBrowser)->size(), 3);
    simulation.clear();
    // Import brings back 2 records and the next add() makes 3. If the current list shared data
    // with the backup, the backup would grow as well.
    simulation.importData();
    simulation.add();
    EXPECT_EQ(simulation.backup()->size(), 2);
    EXPECT_EQ(simulation.records().size(), 3);
    // No action moved to the other browser, so it has no stored list at all, which differs from an
    // empty one.
    EXPECT_FALSE(simulation.stored(DataSimulation::otherBrowser).has_value());
}

TEST(DataSimulation, ThePanelShowsTheCountAndAtMostFiveRecords)
{
    DataSimulation simulation;
    EXPECT_EQ(simulation.persistentSubtitle(), QStringLiteral("Только память страницы"));
    for (int added = 0; added < 4; ++added)
        simulation.add();
    // 2 initial records and 4 added give 6. The lines below stop at five, so the record numbered 6
    // is counted but not shown.
    EXPECT_EQ(simulation.countLine(), QStringLiteral("6 записей"));
    EXPECT_EQ(simulation.recordLines(),
              (QStringList{"• Подготовить проект", "• Проверить запуск", "• Новое дело 3", "• Новое дело 4",
                           "• Новое дело 5"}));
    simulation.clear();
    EXPECT_EQ(simulation.recordLines(), QStringList{"Список пуст"});
    // Turning persistence on replaces the message left by clear(), and the subtitle changes with
    // it.
    simulation.setPersistent(true);
    EXPECT_EQ(simulation.persistentSubtitle(), QStringLiteral("localStorage · после перезапуска остаётся"));
    EXPECT_EQ(simulation.message(), QStringLiteral("Теперь изменения пишутся в хранилище этого браузера."));
}

} // namespace
} // namespace brevanta
