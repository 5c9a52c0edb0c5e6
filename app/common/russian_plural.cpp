#include "app/common/russian_plural.h"

namespace brevanta {

QString pluralForm(qint64 count, const QString &one, const QString &few, const QString &many)
{
    // The remainder is taken first: the smallest count has no positive counterpart.
    const qint64 remainder = count % 100;
    const qint64 lastTwo = remainder < 0 ? -remainder : remainder;
    const qint64 last = lastTwo % 10;
    return (lastTwo >= 11 && lastTwo <= 14) ? many : last == 1 ? one : (last >= 2 && last <= 4) ? few : many;
}

QString countedNoun(qint64 count, const QString &one, const QString &few, const QString &many)
{
    return QString::number(count) + QLatin1Char(' ') + pluralForm(count, one, few, many);
}

} // namespace brevanta
