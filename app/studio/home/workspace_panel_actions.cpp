/*
 * Builds a row of tool buttons from the specs that workspacePanelButtons() computes for the
 * layout, the docking and the secondary pane. The constructor creates the buttons once; refresh()
 * then recomputes the specs and dresses button i with spec i. A click goes through press(), which
 * changes the layout or calls a host callback. A layout change comes back as changed() and runs
 * refresh(), so press() needs no refresh of its own.
 */
#include "app/studio/home/workspace_panel_actions.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace brevanta {

WorkspacePanelActions::WorkspacePanelActions(WorkspaceLayout &layout, bool docked, bool hasSecondary,
                                             std::function<void()> openNavigation, std::function<void()> openSecondary,
                                             QWidget *parent)
    : QWidget(parent)
    , m_layout(layout)
    , m_docked(docked)
    , m_hasSecondary(hasSecondary)
    , m_openNavigation(std::move(openNavigation))
    , m_openSecondary(std::move(openSecondary))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // Which buttons there are depends only on whether a secondary pane exists.
    const std::size_t count = workspacePanelButtons(m_layout, m_docked, m_hasSecondary).size();
    for (std::size_t index = 0; index < count; ++index) {
        auto *button = new QToolButton;
        button->setIconSize(QSize(20, 20));
        button->setAutoRaise(true);
        // The button captures its position and not its action, so its effect can change with each
        // refresh without reconnecting the click.
        connect(button, &QToolButton::clicked, this, [this, index] { press(index); });
        row->addWidget(button);
        m_buttons.push_back(button);
    }
    connect(&m_layout, &WorkspaceLayout::changed, this, &WorkspacePanelActions::refresh);
    refresh();
}

void WorkspacePanelActions::setDocked(bool docked)
{
    // A new icon relays out and repaints the row and the header around it: only a change may cost that.
    if (docked == m_docked)
        return;
    m_docked = docked;
    refresh();
}

void WorkspacePanelActions::refresh()
{
    // m_buttons is indexed without a check below, so the number of specs must stay equal to the
    // number of buttons made in the constructor.
    m_specs = workspacePanelButtons(m_layout, m_docked, m_hasSecondary);
    for (std::size_t index = 0; index < m_specs.size(); ++index) {
        QToolButton *button = m_buttons[index];
        button->setObjectName(m_specs[index].key);
        button->setToolTip(m_specs[index].tooltip);
        button->setAccessibleName(m_specs[index].tooltip);
        button->setIcon(glyphIcon(m_specs[index].glyph, button));
    }
}

void WorkspacePanelActions::press(std::size_t index)
{
    // The switch reads the value once, before a toggle re-enters refresh() through changed() and
    // replaces m_specs.
    switch (m_specs[index].press) {
    case PanelPress::ToggleNavigation:
        m_layout.toggleNavigation();
        break;
    case PanelPress::OpenNavigation:
        // Calling an empty std::function would throw std::bad_function_call, so without this
        // callback the click does nothing.
        if (m_openNavigation)
            m_openNavigation();
        break;
    case PanelPress::ToggleSecondary:
        m_layout.toggleSecondary();
        break;
    case PanelPress::OpenSecondary:
        if (m_openSecondary)
            m_openSecondary();
        break;
    case PanelPress::ToggleFocus:
        m_layout.toggleFocus();
        break;
    }
}

} // namespace brevanta
