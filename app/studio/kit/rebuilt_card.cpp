#include "app/studio/kit/rebuilt_card.h"

#include "app/studio/kit/held_focus.h"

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
    // Hidden with the old content, a focused button would hand the focus on, and a scroll area
    // around the card would scroll there, away from what the card now shows.
    const HeldFocus held(m_content, *this);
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
    // Shown now, not by the layout's later call: until then the card would have no height, and a
    // scroll area near its end would lose its place.
    m_content->show();
    held.giveBack(*m_content);
}

} // namespace brevanta
