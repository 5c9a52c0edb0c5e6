/*
 * Checks how deleting from a filtered list differs when a button is bound to a row number and when
 * it is bound to a record. The run helper plays a list of actions on a fresh FilterSimulation, and
 * FilterActions compares the remaining records, the solved flag and the message with a table row.
 * Binding and solved state carry over from one action to the next, so the order of actions
 * matters. Two further tests cover the search result and the case where row numbers happen to
 * match.
 */
#include "app/course/exercises/filter_simulation.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

// One action: a removal of the pressed text, or "#row"/"#id" to choose the binding, or "#reset".
using Actions = std::vector<QString>;

FilterSimulation run(const Actions &actions)
{
    FilterSimulation simulation;
    for (const QString &action : actions) {
        // Commands start with # to keep them apart from record texts. Anything not recognised is
        // passed to remove(), so a mistyped command is treated as a removal.
        if (action == QLatin1String("#row"))
            simulation.setById(false);
        else if (action == QLatin1String("#id"))
            simulation.setById(true);
        else if (action == QLatin1String("#reset"))
            simulation.reset();
        else
            simulation.remove(action);
    }
    return simulation;
}

struct FilterCase
{
    const char *name;
    Actions actions;
    // The whole list in order, including records that the search hides.
    QStringList items;
    bool done;
    QString message;
};

class FilterActions : public testing::TestWithParam<FilterCase>
{
};

TEST_P(FilterActions, LeadToTheirState)
{
    const FilterCase &row = GetParam();
    const FilterSimulation simulation = run(row.actions);
    EXPECT_EQ(simulation.items(), row.items);
    EXPECT_EQ(simulation.done(), row.done);
    EXPECT_EQ(simulation.message(), row.message);
}

const QString initialText =
    QStringLiteral("Поиск оставил две строки. Удалите «Дом» и посмотрите, какая запись исчезнет.");
const QString homeByIdText = QStringLiteral(
    "Удалена именно «Дом». Остальные записи сохранены: действие связано с записью, а не номером строки.");
const QString workLostText =
    QStringLiteral("Удалена «Работа», хотя нажали «Дом». Позиции в поиске и полном списке различаются.");
const QString work = QStringLiteral("Работа");
const QString home = QStringLiteral("Дом");
const QString other = QStringLiteral("Другой дом");

// The start list is Работа, Дом, Другой дом and the search shows the last two, so a row number
// points one record too early: pressing Другой дом, row 1, removes Дом. In these rows a removal by
// record sets done while Работа is still present and clears it once Работа is lost; a removal by
// row leaves done as it was. Reset restores the records but keeps done and the chosen binding.
// Работа has no row in the search, so pressing it in row mode changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Filter, FilterActions,
    testing::Values(
        FilterCase{"Initial", {}, {work, home, other}, false, initialText},
        FilterCase{"RowModeRemovesWork", {home}, {home, other}, false, workLostText},
        FilterCase{"RowModeOtherRemovesHome",
                   {other},
                   {work, other},
                   false,
                   "Удалена «Дом», хотя нажали «Другой дом». Позиции в поиске и полном списке различаются."},
        FilterCase{"RecordModeSolves", {"#id", home}, {work, other}, true, homeByIdText},
        FilterCase{"RecordModeOtherSolves",
                   {"#id", other},
                   {work, home},
                   true,
                   "Удалена именно «Другой дом». Остальные записи сохранены: действие связано с записью, а не "
                   "номером строки."},
        FilterCase{"NotAfterWorkWasLost", {home, "#id", home}, {other}, false, homeByIdText},
        FilterCase{"SolvedOnceRestored", {home, "#id", "#reset", home}, {work, other}, true, homeByIdText},
        FilterCase{"BindingChangesNoRecord", {"#id", "#row", "#id"}, {work, home, other}, false, initialText},
        FilterCase{"ResetKeepsDone",
                   {"#id", home, "#reset"},
                   {work, home, other},
                   true,
                   "Список восстановлен. Теперь проверьте выбранный способ удаления."},
        FilterCase{"RowLossKeepsDone", {"#id", home, "#reset", "#row", home}, {home, other}, true, workLostText},
        FilterCase{"RowLossThenRecordRemovalClearsDone",
                   {"#id", home, "#reset", "#row", home, "#id", other},
                   {home},
                   false,
                   "Удалена именно «Другой дом». Остальные записи сохранены: действие связано с записью, а не "
                   "номером строки."},
        FilterCase{"RowModeUnknownRecordDoesNothing", {"Работа"}, {work, home, other}, false, initialText}),
    [](const testing::TestParamInfo<FilterCase> &info) { return std::string(info.param.name); });

TEST(FilterSimulation, TheSearchShowsMatchingRecordsInOrder)
{
    FilterSimulation simulation;
    EXPECT_EQ(simulation.visible(), (QStringList{home, other}));
    EXPECT_EQ(simulation.fullListLine(), QStringLiteral("Полный список: Работа, Дом, Другой дом"));

    simulation.setById(true);
    simulation.remove(home);
    simulation.remove(other);
    // Работа is still in the full list, so an empty search result doesn't mean an empty list.
    EXPECT_TRUE(simulation.visible().isEmpty());
    EXPECT_EQ(simulation.fullListLine(), QStringLiteral("Полный список: Работа"));
    // Removals work on the simulation's own list; the shared start list that reset relies on must
    // stay whole.
    EXPECT_EQ(FilterSimulation::startItems, (QStringList{work, home, other}));
}

TEST(FilterSimulation, ARowRemovalOfThePressedRecordItselfSaysTheRowsOnlyLinedUp)
{
    FilterSimulation simulation;
    simulation.remove(home); // Работа goes: the rows now line up
    // The list is now Дом, Другой дом, the same as the search result, so row 0 is Дом in both. The
    // right record goes, but the message still has to say that the match was chance.
    simulation.remove(home);
    EXPECT_EQ(simulation.items(), (QStringList{other}));
    EXPECT_EQ(simulation.message(),
              QStringLiteral("Удалена «Дом». Номер строки совпал случайно: кнопка по-прежнему связана с номером."));
}

} // namespace
} // namespace brevanta
