/*
 * Keeps the usage button's visibility in step with the accounting: its changed signal runs
 * rebuild, and a click opens a new UsagePage for it. m_usage turns null by itself when the
 * accounting is destroyed.
 */
#include "app/studio/usage_page/usage_entry_button.h"

#include "app/design/kit/page_stack.h"
#include "app/design/kit/skin_glyph.h"
#include "app/studio/usage_page/usage_page.h"
#include "app/studio/usage_page/usage_page_model.h"
#include "app/usage/usage_accounting.h"

namespace brevanta {

UsageEntryButton::UsageEntryButton(UsageAccounting &usage, QWidget *parent) : QToolButton(parent), m_usage(&usage)
{
    setObjectName(QStringLiteral("open-usage"));
    setToolTip(UsagePageModel::title);
    setAccessibleName(UsagePageModel::title);
    setProperty("variant", QStringLiteral("icon"));
    setIcon(glyphIcon(Glyph::Dashboard, this));
    setIconSize(QSize(22, 22));
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    connect(this, &QToolButton::clicked, this, &UsageEntryButton::open);
    connect(&usage, &UsageAccounting::changed, this, &UsageEntryButton::rebuild);
    rebuild();
}

void UsageEntryButton::rebuild()
{
    // A hidden widget takes no room in its layout.
    setVisible(m_usage && !m_usage->disposed() && m_usage->canView());
}

void UsageEntryButton::open()
{
    // Tested again at the click: the accounting's destruction runs no rebuild, so the button can
    // still be on screen with nothing behind it.
    if (!m_usage || m_usage->disposed() || !m_usage->canView())
        return;
    PageStack::open(this, new UsagePage(*m_usage), UsagePageModel::title, window()->size());
}

} // namespace brevanta
