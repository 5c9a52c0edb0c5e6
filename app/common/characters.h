#pragma once

#include <QString>
#include <QStringView>

namespace brevanta {

// Texts measured in characters (Unicode code points), so that a limit never splits a surrogate
// pair. A lone surrogate counts as one character.
qsizetype characterCount(QStringView text);
// The first `limit` characters of `text`, all of it when it has no more.
QString leftCharacters(const QString &text, qsizetype limit);

} // namespace brevanta
