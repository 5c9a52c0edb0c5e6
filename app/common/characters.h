#pragma once

#include <QString>
#include <QStringView>

namespace brevanta {

// Texts measured in characters (Unicode code points), so that a limit never splits a surrogate
// pair. A lone surrogate counts as one character.
qsizetype characterCount(QStringView text);
// The first `limit` characters of `text`, all of it when it has no more.
QString leftCharacters(const QString &text, qsizetype limit);
// The UTF-16 code units of `text`, what a limit given in units counts: a pair counts two.
qsizetype unitCount(QStringView text);
// The first `units` UTF-16 units of `text`, one fewer when the cut would split a surrogate pair;
// all of it when it has no more.
QString leftUnits(const QString &text, qsizetype units);

} // namespace brevanta
