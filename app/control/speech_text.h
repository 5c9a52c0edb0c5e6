#pragma once

#include <QString>

namespace brevanta {

// The most UTF-16 units read aloud; a longer text is cut and says so.
constexpr qsizetype speechTextLimit = 5000;

// `text` as it should be spoken: fenced code, images, link targets, web addresses, tags, markdown
// marks and control characters removed, white space collapsed and trimmed, at most 5000 units
// followed by a notice that it was shortened. Runs in time linear in the text, whatever it holds.
QString speechText(const QString &text);

} // namespace brevanta
