#include "app/studio/rebuilt_card.h"

#include <QAbstractButton>
#include <QApplication>
#include <QVBoxLayout>

namespace brevanta {

RebuiltCard::RebuiltCard(QWidget *parent)
    : QFrame(parent)
{
    setProperty("variant", QStringLiteral("card"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
}

void RebuiltCard::rebuild()
{
    const std::optional<QString> focused = holdFocus();
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(8);
    build(*content);
    layout()->addWidget(m_content);
    if (focused)
        returnFocus(*focused);
}

std::optional<QString> RebuiltCard::holdFocus()
{
    QWidget *focus = QApplication::focusWidget();
    if (!m_content || !m_content->isAncestorOf(focus))
        return std::nullopt;
    // Hidden with the old content, the focus would move on to the next control, and a scroll area
    // around the card would scroll there, away from what the card now shows.
    setFocus(Qt::OtherFocusReason);
    const auto *button = qobject_cast<const QAbstractButton *>(focus);
    return button ? button->text() : QString();
}

void RebuiltCard::returnFocus(const QString &label)
{
    if (label.isEmpty() || !isVisible())
        return;
    for (QAbstractButton *button : m_content->findChildren<QAbstractButton *>()) {
        if (button->text() == label && button->isEnabled()) {
            // Shown now, not by the layout's later call, so that the button can take the focus.
            m_content->show();
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

} // namespace brevanta
