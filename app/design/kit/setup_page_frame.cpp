/*
 * Builds two layout pieces and returns them without a parent, so the caller has to place them in a
 * widget tree.
 */
#include "app/design/kit/setup_page_frame.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace brevanta {

QFrame *setupTitleBar(QLabel *title, QPushButton *back)
{
    auto *bar = new QFrame;
    bar->setProperty("variant", QStringLiteral("titlebar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(24, 12, 24, 12);
    if (back)
        row->addWidget(back);
    row->addWidget(title, 1);
    return bar;
}

QScrollArea *centredScrollingColumn(QWidget *column, int maxWidth)
{
    column->setMaximumWidth(maxWidth);
    auto *content = new QWidget;
    auto *centring = new QHBoxLayout(content);
    centring->setContentsMargins(0, 0, 0, 0);
    centring->addStretch();
    // Only the column has a stretch factor, so it grows to maxWidth first and the side stretches
    // share the rest: 600 in a width of 1000 leaves 200 on each side.
    centring->addWidget(column, 1);
    centring->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    // setWidget() switches this on for its widget, so it has to be switched off afterwards.
    content->setAutoFillBackground(false);
    return scroll;
}

} // namespace brevanta
