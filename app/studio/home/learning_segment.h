#pragma once

#include "app/studio/home/learning_examples.h"

#include <QString>

#include <cstddef>

#include <qcoro/qcorotask.h>

namespace brevanta {

class HomeModel;
class ProjectSidebarModel;

// The example cards of the learning view for an available width: two columns above 700 pixels,
// else one, with 16 pixels between them.
int learningColumns(int width);
int learningCardWidth(int width);

// What the composer reads after an example was chosen.
QString learningComposerText(const LearningExample &example);

// "Выбрать и попробовать", inside the home's guard: makes a project named after the example and
// bound to it, starts the learning step again, shows the studio and fills the composer. Nothing
// is sent.
// `index` counts in learningExamples().
QCoro::Task<> chooseLearningExample(HomeModel &home, std::size_t index);
// "Создать свой проект": the studio segment, then the name dialog of a new project.
QCoro::Task<> startOwnProject(ProjectSidebarModel &sidebar);

} // namespace brevanta
