#pragma once

#include <QString>

namespace brevanta {

// Whether `pattern` matches all of `text`. A pattern written "^...$" would also let a text with a
// final line feed through, since "$" matches before it.
bool matchesWhole(const QString &text, const QString &pattern);

} // namespace brevanta
