/*
 * Builds the screens' common widgets and marks them with dynamic properties, "role" or "variant",
 * that a style sheet or style can select on. The builders return widgets without a parent, so the
 * caller must place them in a layout or give them one. The other helpers act on what already
 * exists: a text field's echo mode, or a layout to be emptied.
 */
#include "app/design/kit/styled_widgets.h"

#include "app/design/kit/body_text.h"
#include "app/design/kit/indicator_style.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

QLabel *styledParagraph(const QString &text, const char *role)
{
    if (!role)
        return new BodyText(text);
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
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

QCheckBox *styledSwitch(const QString &text)
{
    auto *result = new QCheckBox(text);
    result->setProperty("variant", QStringLiteral("switch"));
    result->setCursor(Qt::PointingHandCursor);
    return result;
}

void setTextHidden(QLineEdit &edit, bool hidden)
{
    // The style's own mark differs from one style to the next.
    static const QString bullet = QStringLiteral("lineedit-password-character: 8226;");
    // The check keeps repeated calls from appending the declaration again. It is added bare, so
    // the field's own sheet must be empty or hold bare declarations ending in a semicolon.
    if (!edit.styleSheet().contains(bullet))
        edit.setStyleSheet(edit.styleSheet() + bullet);
    edit.setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
}

QPushButton *backButton()
{
    QPushButton *back = styledButton(QStringLiteral("←"), "text");
    back->setToolTip(QStringLiteral("Назад"));
    back->setAccessibleName(QStringLiteral("Назад"));
    return back;
}

QWidget *subtitledToggle(QCheckBox *control, QLabel *subtitle)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(control);
    if (subtitle) {
        // The indent is taken from this control, so the subtitle starts where the control's title
        // does.
        subtitle->setContentsMargins(IndicatorStyle::titleIndent(control), 0, 0, 0);
        column->addWidget(subtitle);
    }
    return box;
}

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Without a parent the widget no longer belongs to the page, which can be refilled
            // before the deferred deletion runs.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        else if (QLayout *inner = item->layout()) {
            // A nested layout is its own item.
            clearLayout(inner);
            // This frees the item too, so the loop must skip the delete below or it would free it
            // twice.
            delete inner;
            continue;
        }
        // Deleting a widget's item leaves the widget itself alone.
        delete item;
    }
}

} // namespace brevanta
