#include "app/studio/rebuilt_card.h"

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
}

} // namespace brevanta
