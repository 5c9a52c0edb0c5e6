/*
 * Checks the state machine behind the launch exercise without any widget. A table of step
 * sequences is fed through run(), and the three state flags, the number of successful openings and
 * the last message are compared with the row. A step taken before its predecessor changes no flag
 * and leaves an explanation as the message. A separate test reads the status text of each station
 * before and after a full walk.
 */
#include "app/course/exercises/launch_exercise_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace brevanta {
namespace {

using Step = LaunchExerciseModel::Step;

// One row of the table: the steps to run in order and the state expected after the last of them.
// completions counts the runs that returned true, which is not the number of steps that took
// effect.
struct LaunchCase
{
    const char *name;
    std::vector<Step> steps;
    bool files, running, open;
    int completions;
    QString message;
};

class LaunchSteps : public testing::TestWithParam<LaunchCase>
{
};

TEST_P(LaunchSteps, ReachStationsInOrderOnly)
{
    const LaunchCase &row = GetParam();
    LaunchExerciseModel model;
    int completions = 0;
    for (Step step : row.steps)
        completions += model.run(step) ? 1 : 0;
    EXPECT_EQ(model.filesCreated(), row.files);
    EXPECT_EQ(model.serverRunning(), row.running);
    EXPECT_EQ(model.pageOpen(), row.open);
    EXPECT_EQ(completions, row.completions);
    EXPECT_EQ(model.message(), row.message);
}

// The message belongs to the latest step, not to the furthest state: in NoStepUndoesAnother the
// files message returns although the server runs and the page is open. OpenedTwice expects 2,
// since each opening with a running server counts, while creating files and starting count 0.
INSTANTIATE_TEST_SUITE_P(
    Launch, LaunchSteps,
    testing::Values(
        LaunchCase{"Nothing", {}, false, false, false, 0, "В папке пока пусто. Поручите агенту создать файлы."},
        LaunchCase{"StartBeforeFiles", {Step::Start}, false, false, false, 0,
                   "Нечего запускать: сначала нужны файлы проекта."},
        LaunchCase{"OpenBeforeStart", {Step::CreateFiles, Step::OpenPage}, true, false, false, 0,
                   "Адрес не отвечает: локальный процесс не запущен."},
        LaunchCase{"Files", {Step::CreateFiles}, true, false, false, 0,
                   "Созданы index.html, styles.css и app.js. Это файлы, приложение пока не запущено."},
        LaunchCase{"Started", {Step::CreateFiles, Step::Start}, true, true, false, 0,
                   "Локальный сервер отдаёт файлы. Следующий шаг — открыть браузер."},
        LaunchCase{"OpenedTwice", {Step::CreateFiles, Step::Start, Step::OpenPage, Step::OpenPage}, true, true, true, 2,
                   "Страница открылась. Файлы, процесс и результат — три разных состояния."},
        LaunchCase{"NoStepUndoesAnother",
                   {Step::CreateFiles, Step::Start, Step::OpenPage, Step::CreateFiles},
                   true, true, true, 1,
                   "Созданы index.html, styles.css и app.js. Это файлы, приложение пока не запущено."}),
    [](const testing::TestParamInfo<LaunchCase> &info) { return std::string(info.param.name); });

TEST(LaunchExerciseModel, StationsDescribeTheirState)
{
    // No step has run yet, so each station gives its idle text.
    LaunchExerciseModel model;
    EXPECT_EQ(model.stationStatus(Step::CreateFiles), QStringLiteral("Пустая папка"));
    EXPECT_EQ(model.stationStatus(Step::Start), QStringLiteral("Не запущен"));
    EXPECT_EQ(model.stationStatus(Step::OpenPage), QStringLiteral("Нет результата"));
    model.run(Step::CreateFiles);
    model.run(Step::Start);
    model.run(Step::OpenPage);
    EXPECT_EQ(model.stationStatus(Step::CreateFiles), QStringLiteral("3 файла созданы"));
    EXPECT_EQ(model.stationStatus(Step::Start), QStringLiteral("Работает"));
    EXPECT_EQ(model.stationStatus(Step::OpenPage), QStringLiteral("Страница открыта"));
    EXPECT_TRUE(model.stationReached(Step::OpenPage));
}

} // namespace
} // namespace brevanta
