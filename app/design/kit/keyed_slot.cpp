#include "app/design/kit/keyed_slot.h"

#include <QVBoxLayout>

namespace brevanta {

KeyedSlot::KeyedSlot(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
}

bool KeyedSlot::hold(const QString &key, const std::function<QWidget *()> &make)
{
    if (m_held && key == m_key)
        return false;
    if (m_control) {
        // The old control may be inside its own signal: it goes once the event loop is back.
        layout()->removeWidget(m_control);
        m_control->hide();
        m_control->setObjectName(QString());
        m_control->deleteLater();
    }
    m_key = key;
    m_held = true;
    m_control = make();
    if (m_control) {
        layout()->addWidget(m_control);
        // Shown now rather than on the next turn of the event loop, like the control it replaces.
        m_control->show();
    }
    return true;
}

} // namespace brevanta
