/*
 * Builds a button whose face is a layout of child widgets in place of the button's own text and
 * icon. The size methods therefore ask that layout, and a click runs open(), which gets the page
 * from the subclass's makePage() and hands it to PageStack::open().
 */
#include "app/design/kit/settings_link_row.h"

#include "app/design/kit/page_stack.h"
#include "app/design/kit/styled_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace brevanta {

SettingsLinkRow::SettingsLinkRow(Glyph glyph, const QString &title, const QString &subtitle, QString pageTitle,
                                 QWidget *parent)
    : QPushButton(parent)
    , m_pageTitle(std::move(pageTitle))
{
    setProperty("variant", QStringLiteral("text"));
    setCursor(Qt::PointingHandCursor);
    // The button has no text of its own that a screen reader could read out.
    setAccessibleName(title);
    setMinimumHeight(60);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    auto *icon = new GlyphLabel(glyph, 22, std::nullopt);
    auto *chevron = new GlyphLabel(Glyph::ChevronRight, 20, std::nullopt);
    // A child that took the mouse would keep the press from the button, so the icons and labels
    // let it through.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon);
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    for (QLabel *label : {styledParagraph(title), styledParagraph(subtitle, "muted")}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        names->addWidget(label);
    }
    layout->addLayout(names, 1);
    layout->addWidget(chevron);
    connect(this, &QPushButton::clicked, this, &SettingsLinkRow::open);
}

QSize SettingsLinkRow::sizeHint() const
{
    return layout()->totalSizeHint().expandedTo(QPushButton::sizeHint());
}

int SettingsLinkRow::heightForWidth(int width) const
{
    return std::max(layout()->totalHeightForWidth(width), QPushButton::sizeHint().height());
}

QWidget *SettingsLinkRow::open()
{
    QWidget *screen = makePage();
    // The size counts only when the row is in no page stack.
    PageStack::open(this, screen, m_pageTitle, QSize(960, 720));
    return screen;
}

} // namespace brevanta
