/*
 * Mirrors the model into a stacked layout. Each changed signal runs one redraw, which drops a page
 * whose scope is gone, makes a page when one is allowed and missing, and then chooses the front
 * view. The constructor runs the same redraw once, so the initial state needs no signal.
 */
#include "app/studio/conversation/desktop_shared_conversation.h"

#include "app/design/kit/page_stack.h"
#include "app/studio/conversation/desktop_shared_conversation_model.h"

#include <QStackedLayout>

namespace brevanta {

DesktopSharedConversation::DesktopSharedConversation(DesktopSharedConversationModel &model, QWidget *local,
                                                     PageFactory makePage, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_local(local)
    , m_makePage(std::move(makePage))
    , m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("desktop-shared-conversation"));
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_local);
    connect(&m_model, &DesktopSharedConversationModel::changed, this, &DesktopSharedConversation::redraw);
    redraw();
}

QWidget *DesktopSharedConversation::front() const
{
    return m_stack->currentWidget();
}

void DesktopSharedConversation::redraw()
{
    const bool available = m_model.sharedAvailable();
    const QString scope = available ? *m_model.sharedScope() : QString();
    // A page lives for one scope: it goes as soon as sharing ends or the scope differs from the
    // one it was made for. deleteLater keeps the object valid for handlers still running in it.
    if (m_page && (!available || scope != m_pageScope)) {
        m_stack->removeWidget(m_page);
        m_page->deleteLater();
        m_page = nullptr;
    }
    if (available && !m_page) {
        m_page = m_makePage();
        m_pageScope = scope;
        m_stack->addWidget(m_page);
    }
    QWidget *shown = m_model.sharedInFront() && m_page ? m_page : m_local;
    m_stack->setCurrentWidget(shown);
    setProperty(PageStack::holdsBackProperty, m_model.holdsBack());
    // The view behind stays alive but out of the keyboard's reach.
    m_local->setEnabled(shown == m_local);
    if (m_page)
        m_page->setEnabled(shown == m_page);
}

} // namespace brevanta
