#include "app/course/exercises/exercise.h"

#include "app/studio/design_components.h"

namespace brevanta {

QWidget *makeExercise(int, std::function<void()>)
{
    // The trainers are not built yet: say so, and never report a solved exercise.
    return new FeedbackLine(QStringLiteral("Тренажёр этого занятия пока недоступен."), false);
}

} // namespace brevanta
