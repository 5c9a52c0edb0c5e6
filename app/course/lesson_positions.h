#pragma once

#include "app/design/kit/skin_glyph.h"

#include <QString>

namespace brevanta {

// What the course shows for each of its eight lesson positions whatever the content file says:
// the title, the dashboard subtitle and the icon.
struct LessonPosition
{
    QString title;
    QString subtitle;
    Glyph icon;
};

inline constexpr int courseLessonCount = 8;

// The position of the lesson with this index (0 to 7).
const LessonPosition &lessonPosition(int index);

} // namespace brevanta
