#include "app/studio/styled_widgets.h"

#include <QLabel>
#include <QPushButton>

namespace brevanta {

QLabel *styledParagraph(const QString &text, const char *role)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (role)
        label->setProperty("role", QString::fromLatin1(role));
    return label;
}

QPushButton *styledButton(const QString &text, const char *variant)
{
    auto *result = new QPushButton(text);
    result->setProperty("variant", QString::fromLatin1(variant));
    result->setCursor(Qt::PointingHandCursor);
    return result;
}

} // namespace brevanta
