/*
 * Provides the plain text label and the centred scrolling page that the course's views share.
 */
#include "app/course/course_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>

namespace brevanta {

namespace {

constexpr int contentWidth = 1120;

} // namespace

QLabel *plainLabel(const QString &text, const char *role)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (role)
        label->setProperty("role", role);
    return label;
}

QScrollArea *centredScroll(QWidget *content, int margin)
{
    content->setMaximumWidth(contentWidth);
    auto *centred = new QWidget;
    auto *centring = new QHBoxLayout(centred);
    centring->setContentsMargins(margin, margin, margin, margin);
    // The spacers share what the content cannot take.
    centring->addStretch(1);
    // In a viewport 1600 wide with margins of 40, 1520 remain: the content stops at 1120 and the
    // spacers get about 200 each.
    centring->addWidget(content, 1000);
    centring->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(centred);
    scroll->viewport()->setAutoFillBackground(false);
    // Must follow setWidget(), which turns the background fill of its widget on.
    centred->setAutoFillBackground(false);
    return scroll;
}

} // namespace brevanta
