/*
 * Checks which exercise widget makeExercise builds for a lesson index. Most indexes are told apart
 * by widget type; the two decision sets share one type, so those are told apart by the model's
 * finalSet() flag. Indexes outside 0 to 6 fall back to the final set.
 */
#include "app/course/exercises/data_exercise.h"
#include "app/course/exercises/decisions_exercise.h"
#include "app/course/exercises/deploy_exercise.h"
#include "app/course/exercises/exercise.h"
#include "app/course/exercises/filter_exercise.h"
#include "app/course/exercises/git_exercise.h"
#include "app/course/exercises/launch_exercise.h"
#include "app/course/exercises/order_exercise.h"

#include <gtest/gtest.h>

#include <memory>

namespace brevanta {
namespace {

template<typename Exercise>
bool makes(int index)
{
    // The unique_ptr deletes the widget at the end of the call, so just the result of the type
    // check leaves this function.
    const std::unique_ptr<QWidget> widget(makeExercise(index, [] {}));
    return qobject_cast<Exercise *>(widget.get()) != nullptr;
}

// An empty result means some other widget was built; otherwise the value tells whether it holds
// the final set. Comparing with an optional<bool> thus checks type and set at once.
std::optional<bool> decisionsSet(int index)
{
    const std::unique_ptr<QWidget> widget(makeExercise(index, [] {}));
    const auto *decisions = qobject_cast<DecisionsExercise *>(widget.get());
    if (!decisions)
        return std::nullopt;
    return decisions->model().finalSet();
}

TEST(ExerciseCatalogue, EachLessonGetsItsExercise)
{
    EXPECT_TRUE(makes<LaunchExercise>(0));
    EXPECT_TRUE(makes<OrderExercise>(1));
    EXPECT_TRUE(makes<GitExercise>(2));
    EXPECT_TRUE(makes<FilterExercise>(3));
    EXPECT_TRUE(makes<DataExercise>(4));
    EXPECT_EQ(decisionsSet(5), std::optional<bool>(false));
    EXPECT_TRUE(makes<DeployExercise>(6));
}

TEST(ExerciseCatalogue, AnyOtherIndexGetsTheFinalQuestions)
{
    // Covers a negative index as well as values past the last lesson; the streamed index shows
    // which one failed.
    for (int index : {7, 42, -1, 8})
        EXPECT_EQ(decisionsSet(index), std::optional<bool>(true)) << index;
}

} // namespace
} // namespace brevanta
