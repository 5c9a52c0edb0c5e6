/*
 * Turns a locator string into a Russian label for display, trying the known forms in turn and
 * returning an unknown one unchanged.
 */
#include "app/integrations/document_locator_label.h"

#include <QRegularExpression>

namespace brevanta {

QString documentLocatorLabel(const QString &locator)
{
    static const QString chars = QStringLiteral(":chars:");
    // Split off first, or the suffix would end up inside the label of the part before it:
    // "page:3:chars:5-9" gives "Страница 3 · символы 5-9".
    const qsizetype charsAt = locator.indexOf(chars);
    if (charsAt >= 0)
        return documentLocatorLabel(locator.left(charsAt)) + QStringLiteral(" · символы ") + locator.mid(charsAt + chars.size());
    if (locator.startsWith(QStringLiteral("page:")))
        return QStringLiteral("Страница ") + locator.mid(5);
    if (locator.startsWith(QStringLiteral("line:")))
        return QStringLiteral("Строка ") + locator.mid(5);
    // Whatever precedes the marker is dropped: "a:paragraph:7" gives "Абзац 7".
    if (locator.contains(QStringLiteral(":paragraph:")))
        return QStringLiteral("Абзац ") + locator.mid(locator.lastIndexOf(QLatin1Char(':')) + 1);
    // Matched whole: "$" alone would also let a final line feed through.
    static const QRegularExpression cell(QRegularExpression::anchoredPattern(QStringLiteral(R"(row:(\d+):column:(\d+))")));
    const QRegularExpressionMatch match = cell.match(locator);
    if (match.hasMatch())
        return QStringLiteral("Строка %1, колонка %2").arg(match.captured(1), match.captured(2));
    return locator;
}

} // namespace brevanta
