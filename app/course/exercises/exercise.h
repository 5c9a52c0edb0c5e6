#pragma once

#include <QWidget>

#include <functional>

namespace brevanta {

// Makes the trainer exercise shown for the lesson with this index (0 to 7); the exercise calls
// `onComplete` each time the user solves it.
using ExerciseFactory = std::function<QWidget *(int index, std::function<void()> onComplete)>;

// The catalogue: the exercise of each lesson position.
QWidget *makeExercise(int index, std::function<void()> onComplete);

} // namespace brevanta
