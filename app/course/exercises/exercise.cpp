/*
 * Maps a zero-based lesson position to a newly created exercise widget and hands it the completion
 * callback. No parent is passed, so the caller must place the widget in a parent or delete it.
 * Negative positions also take the default branch.
 */
#include "app/course/exercises/exercise.h"

#include "app/course/exercises/data_exercise.h"
#include "app/course/exercises/decisions_exercise.h"
#include "app/course/exercises/deploy_exercise.h"
#include "app/course/exercises/filter_exercise.h"
#include "app/course/exercises/git_exercise.h"
#include "app/course/exercises/launch_exercise.h"
#include "app/course/exercises/order_exercise.h"

namespace brevanta {

QWidget *makeExercise(int index, std::function<void()> onComplete)
{
    switch (index) {
    case 0:
        return new LaunchExercise(std::move(onComplete));
    case 1:
        return new OrderExercise(std::move(onComplete));
    case 2:
        return new GitExercise(std::move(onComplete));
    case 3:
        return new FilterExercise(std::move(onComplete));
    case 4:
        return new DataExercise(std::move(onComplete));
    // The same class serves two positions: false selects the debugging questions here, and true in
    // the default branch selects the final ones.
    case 5:
        return new DecisionsExercise(false, std::move(onComplete));
    case 6:
        return new DeployExercise(std::move(onComplete));
    default:
        // Lesson 8 and any position past the known ones get the final questions.
        return new DecisionsExercise(true, std::move(onComplete));
    }
}

} // namespace brevanta
