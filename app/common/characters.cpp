#include "app/common/characters.h"

#include <algorithm>

namespace brevanta {

namespace {

// The UTF-16 units of the character that starts at `at`: two for a surrogate pair, else one.
qsizetype unitsOfCharacterAt(QStringView text, qsizetype at)
{
    return text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2 : 1;
}

} // namespace

qsizetype characterCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype unit = 0; unit < text.size(); ++count)
        unit += unitsOfCharacterAt(text, unit);
    return count;
}

QString leftCharacters(const QString &text, qsizetype limit)
{
    qsizetype units = 0;
    for (qsizetype taken = 0; taken < limit && units < text.size(); ++taken)
        units += unitsOfCharacterAt(text, units);
    return text.left(units);
}

qsizetype unitCount(QStringView text)
{
    return text.size();
}

QString leftUnits(const QString &text, qsizetype units)
{
    if (text.size() <= units)
        return text;
    if (units > 0 && unitsOfCharacterAt(text, units - 1) == 2)
        --units;
    return text.left(units);
}

} // namespace brevanta
