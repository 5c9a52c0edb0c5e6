#include "app/common/whole_match.h"

#include <QRegularExpression>

namespace brevanta {

bool matchesWhole(const QString &text, const QString &pattern)
{
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    return expression.match(text).hasMatch();
}

} // namespace brevanta
