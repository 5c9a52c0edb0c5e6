#pragma once

#include "app/common/clock.h"
#include "app/course/exercises/exercise.h"
#include "app/design/appearance/appearance_app.h"

namespace brevanta {

class Course;
class KelvaroShell;
class ProgressController;

// The root of the course trainer: its shell in the course's own light theme (or the theme of
// the chosen palette) under its own title. It follows the appearance controller of the screen
// that opens it, or one of its own without.
class KelvaroApp : public AppearanceApp
{
    Q_OBJECT

public:
    KelvaroApp(const Course &course, ProgressController &progress, AppearanceController *appearance = nullptr,
               ExerciseFactory exercises = makeExercise, Clock &clock = Clock::system(), QWidget *parent = nullptr);

    KelvaroShell *shell() const;
};

// The course's theme without a palette: light, in CourseSans, on the warm page colour, with the
// scheme seeded with the dark green ink, the ink itself as primary and white surfaces.
AppearanceTheme courseTheme();

} // namespace brevanta
