#include "app/studio/rebuilt_card.h"

#include "app/studio/appearance_app.h"

#include <QEvent>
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
    takeLook();
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(8);
    build(*content);
    layout()->addWidget(m_content);
}

void RebuiltCard::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    takeLook();
}

void RebuiltCard::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        takeLook();
}

void RebuiltCard::takeLook()
{
    // Content made after the frame laid its theme on does not inherit its font and colours: it
    // takes the frame's own.
    const AppearanceApp *frame = AppearanceApp::of(this);
    if (m_content && frame) {
        m_content->setFont(frame->font());
        m_content->setPalette(frame->palette());
    }
}

} // namespace brevanta
