/*
 * The constructor moves the focus from a part to the keeper; giveBack, called once the part is
 * drawn anew, looks for the button by its text.
 */
#include "app/design/kit/held_focus.h"

#include <QAbstractButton>
#include <QApplication>

namespace brevanta {

HeldFocus::HeldFocus(const QWidget *part, QWidget &keeper)
{
    QWidget *focus = QApplication::focusWidget();
    if (!part || !part->isAncestorOf(focus))
        return;
    keeper.setFocus(Qt::OtherFocusReason);
    m_keeper = &keeper;
    const auto *button = qobject_cast<const QAbstractButton *>(focus);
    // An empty label stands for a focus that was no button; giveBack then leaves the focus alone.
    m_label = button ? button->text() : QString();
}

void HeldFocus::giveBack(QWidget &part) const
{
    if (!m_label || m_label->isEmpty() || !m_keeper || !m_keeper->isVisible())
        return;
    for (QAbstractButton *button : part.findChildren<QAbstractButton *>()) {
        if (button->text() == *m_label && button->isEnabled() && button->isVisible()) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

} // namespace brevanta
