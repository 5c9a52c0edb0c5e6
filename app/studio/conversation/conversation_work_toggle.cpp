/*
 * Shows one button that expands or collapses the work of one conversation. A click only calls
 * toggleWork on the shared layout; the button is redrawn when the layout reports a change, so it
 * also follows changes made elsewhere. What it shows comes from conversationWorkToggle.
 */
#include "app/studio/conversation/conversation_work_toggle.h"

#include "app/design/kit/expandable_button.h"
#include "app/studio/home/workspace_buttons.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace brevanta {

// The key and hasPublicWork are fixed here, so a conversation that gains its first public work
// needs a new widget. The layout is held by reference and has to outlive it.
ConversationWorkToggle::ConversationWorkToggle(WorkspaceLayout &layout, QStringList key, bool hasPublicWork,
                                               QWidget *parent)
    : QWidget(parent)
    , m_layout(layout)
    , m_key(std::move(key))
    , m_hasPublicWork(hasPublicWork)
    , m_button(new QPushButton)
{
    m_button->setObjectName(QStringLiteral("toggle-all-work"));
    m_button->setProperty("variant", QStringLiteral("text"));
    m_button->setIconSize(QSize(18, 18));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_button);
    row->addStretch(1);
    connect(m_button, &QPushButton::clicked, this, [this] { m_layout.toggleWork(m_key); });
    connect(&m_layout, &WorkspaceLayout::changed, this, &ConversationWorkToggle::refresh);
    refresh();
}

void ConversationWorkToggle::refresh()
{
    const std::optional<WorkToggleButton> toggle = conversationWorkToggle(m_layout, m_key, m_hasPublicWork);
    m_button->setVisible(toggle.has_value());
    // The hidden button keeps its old text and icon; they are set anew before it is of use again.
    if (!toggle)
        return;
    m_button->setText(toggle->text);
    m_button->setIcon(glyphIcon(toggle->glyph, m_button));
    setExpanded(*m_button, toggle->expanded);
}

} // namespace brevanta
