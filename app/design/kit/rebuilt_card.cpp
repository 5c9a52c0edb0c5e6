#include "app/design/kit/rebuilt_card.h"

#include "app/design/kit/held_focus.h"

#include <QVBoxLayout>

namespace brevanta {

QWidget *replaceContent(QWidget &owner, QWidget *content, const std::function<void(QVBoxLayout &)> &build)
{
    // Hidden with the old content, a focused button would hand the focus on, and a scroll area
    // around the owner would scroll there, away from what the owner now shows.
    const HeldFocus held(content, owner);
    if (content) {
        content->hide();
        content->deleteLater();
    }
    auto *fresh = new QWidget(&owner);
    auto *column = new QVBoxLayout(fresh);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    build(*column);
    owner.layout()->addWidget(fresh);
    fresh->show();
    held.giveBack(*fresh);
    return fresh;
}

RebuiltCard::RebuiltCard(QWidget *parent)
    : QFrame(parent)
{
    setProperty("variant", QStringLiteral("card"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
}

void RebuiltCard::rebuild()
{
    m_content = replaceContent(*this, m_content, [this](QVBoxLayout &content) { build(content); });
}

} // namespace brevanta
