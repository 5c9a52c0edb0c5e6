#pragma once

#include <QString>

namespace brevanta {

// The count and the form of its noun that Russian takes after it: `one` after 1, 21, 101…,
// `few` after 2–4, 22–24…, `many` after 0, 5–20, 25–30… and every 11–14.
QString countedNoun(qint64 count, const QString &one, const QString &few, const QString &many);
// Only the form that agrees with `count`, for words standing before it («каждую 21 мин»).
QString pluralForm(qint64 count, const QString &one, const QString &few, const QString &many);

} // namespace brevanta
