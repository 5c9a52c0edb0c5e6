#pragma once

#include "app/design/kit/skin_glyph.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace brevanta {

// One ready idea of the learning segment: what it is, the task the agent gets with the project's
// first message, and the three things the user should try after the first run.
struct LearningExample
{
    QString title;
    QString summary;
    QString prompt;
    Glyph icon;
    QStringList checks;
};

// The four ideas, in the order the learning segment shows them.
const std::vector<LearningExample> &learningExamples();
// The idea a project was made for: the one whose title equals its `exampleName`, or null.
const LearningExample *learningExampleNamed(const std::optional<QString> &exampleName);

} // namespace brevanta
