/*
 * Builds small preconfigured widgets and hands them back without placing them in a layout, except
 * for the scroll area, which is put straight into the given page.
 */
#include "app/studio/device_resources/resource_widgets.h"

#include "app/design/kit/styled_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta::resource_widgets {

QLabel *plainLine(const QString &text, const char *role)
{
    QLabel *label = styledParagraph(text, role);
    // Without this QLabel guesses the format, and a folder named "<b>x</b>" would appear as a bold
    // x.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QToolButton *iconButton(Glyph glyph, const QString &tooltip, const char *name)
{
    auto *button = new QToolButton;
    button->setIcon(glyphIcon(glyph, button));
    button->setToolTip(tooltip);
    // The button has no text, so the tooltip is also what a screen reader gets to announce.
    button->setAccessibleName(tooltip);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void scrollInto(QWidget *page, QWidget *content)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of content.
    scroll->setWidget(content);
    // The page must not have a layout yet, as a widget can hold only one; this layout also makes
    // the scroll area a child of the page.
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

QProgressBar *busyBar()
{
    auto *bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(4);
    return bar;
}

QFrame *titledCard(const QString &title, const QString &text, QWidget *mark)
{
    auto *card = new QFrame;
    card->setProperty("variant", QStringLiteral("card"));
    card->setObjectName(QStringLiteral("wake-report-row"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(4);
    QLabel *heading = plainLine(title);
    // font() gives the label's font, so the copy changes the weight alone and keeps family and
    // size.
    QFont strong = heading->font();
    strong.setBold(true);
    heading->setFont(strong);
    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    // Without a mark the heading takes the whole row; a given mark becomes a child of the card
    // through the layout.
    if (mark)
        top->addWidget(mark, 0, Qt::AlignVCenter);
    top->addWidget(heading, 1);
    column->addLayout(top);
    column->addWidget(plainLine(text, "muted"));
    return card;
}

} // namespace brevanta::resource_widgets
