#include "app/design/kit/pressable_card.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

namespace brevanta {

PressableCard::PressableCard(std::function<void()> pressed, QWidget *parent)
    : QFrame(parent)
    , m_pressed(std::move(pressed))
{
    setProperty("variant", QStringLiteral("card"));
    if (!m_pressed)
        return;
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

bool PressableCard::event(QEvent *event)
{
    if (!m_pressed)
        return QFrame::event(event);
    // Texts may be added after the card is built, and their own labels before they are added.
    if (event->type() == QEvent::ChildAdded)
        takePressesOfTexts(static_cast<QChildEvent *>(event)->child());
    else if (event->type() == QEvent::Show)
        takePressesOfTexts(this);
    return QFrame::event(event);
}

void PressableCard::takePressesOfTexts(QObject *root)
{
    if (auto *label = qobject_cast<QLabel *>(root))
        label->installEventFilter(this);
    for (QLabel *label : root->findChildren<QLabel *>())
        label->installEventFilter(this);
}

bool PressableCard::eventFilter(QObject *watched, QEvent *event)
{
    // A label with rich text or links takes the press for itself, so a press on it never reaches
    // the card; the card takes it first. Its tooltip and hover still reach it.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
    case QEvent::MouseButtonRelease: {
        auto *release = static_cast<QMouseEvent *>(event);
        auto *label = static_cast<QWidget *>(watched);
        if (release->button() != Qt::LeftButton)
            return false;
        if (label->rect().contains(release->position().toPoint()))
            m_pressed();
        return true;
    }
    default:
        return QFrame::eventFilter(watched, event);
    }
}

void PressableCard::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    if (m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_pressed();
}

void PressableCard::keyPressEvent(QKeyEvent *event)
{
    if (m_pressed && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space))
        m_pressed();
    else
        QFrame::keyPressEvent(event);
}

} // namespace brevanta
