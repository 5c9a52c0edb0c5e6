#include "app/studio/resource_widgets.h"

#include "app/studio/styled_widgets.h"

#include <QLabel>
#include <QToolButton>

namespace brevanta::resource_widgets {

QLabel *plainLine(const QString &text, const char *role)
{
    QLabel *label = styledParagraph(text, role);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QToolButton *iconButton(Glyph glyph, const QString &tooltip, const char *name)
{
    auto *button = new QToolButton;
    button->setIcon(glyphIcon(glyph, button));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace brevanta::resource_widgets
