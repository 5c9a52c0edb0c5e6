/*
 * Shows one wake inspection and its result as a scrolling page. The button starts the model's
 * check(), and each changed signal makes redraw() rebuild the button, the bar, the error line and
 * the report from the model. The fixed widgets are made once, while the report's contents are
 * thrown away and made anew on each redraw.
 */
#include "app/studio/wake_pages/remote_wake_page.h"

#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/studio/device_resources/resource_widgets.h"
#include "app/studio/wake_pages/remote_wake_page_model.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

using resource_widgets::busyBar;
using resource_widgets::plainLine;
using resource_widgets::scrollInto;
using resource_widgets::titledCard;

} // namespace

RemoteWakePage::RemoteWakePage(RemoteWakePageModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_check(styledButton(RemoteWakePageModel::checkLabel, "filled"))
    , m_bar(busyBar())
    , m_error(plainLine(QString(), "error"))
    , m_report(new QVBoxLayout)
{
    // The page owns the model, so closing the page during a check deletes the model too; check()
    // is written to survive that.
    m_model->setParent(this);
    setObjectName(QStringLiteral("remote-wake-page"));
    m_check->setObjectName(QStringLiteral("check-remote-wake"));
    m_check->setIcon(glyphIcon(Glyph::Power, m_check));
    m_error->setObjectName(QStringLiteral("wake-page-error"));
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    column->addWidget(plainLine(m_model->title(), "heading"));
    column->addWidget(plainLine(RemoteWakePageModel::intro, "muted"));
    auto *actions = new QHBoxLayout;
    actions->addWidget(m_check);
    actions->addStretch();
    column->addLayout(actions);
    column->addWidget(m_bar);
    column->addWidget(m_error);
    m_report->setContentsMargins(0, 0, 0, 0);
    m_report->setSpacing(8);
    // The report has a layout of its own so that it can be emptied without touching the widgets
    // above. The stretch after it keeps a short page at the top.
    column->addLayout(m_report);
    column->addStretch();

    scrollInto(this, content);

    connect(m_check, &QPushButton::clicked, m_model, [this] { m_model->check(); });
    connect(m_model, &RemoteWakePageModel::changed, this, &RemoteWakePage::redraw);
    redraw();
}

void RemoteWakePage::redraw()
{
    const bool busy = m_model->busy();
    m_check->setText(busy ? RemoteWakePageModel::checkingLabel : RemoteWakePageModel::checkLabel);
    m_check->setEnabled(!busy);
    m_bar->setVisible(busy);
    m_error->setVisible(m_model->error().has_value());
    m_error->setText(m_model->error().value_or(QString()));
    // A check emits changed at its start and again at its end, so the old rows must go first or
    // they would pile up. While a check runs or after it failed there is no report, and the area
    // stays empty.
    clearLayout(m_report);
    if (!m_model->report())
        return;
    for (const RemoteWakePageModel::Row &row : m_model->rows())
        m_report->addWidget(titledCard(row.title, row.text));
    // Made again each time because it sits in the layout just cleared, after the last row.
    QLabel *note = plainLine(RemoteWakePageModel::closingNote, "muted");
    note->setObjectName(QStringLiteral("wake-closing-note"));
    m_report->addWidget(note);
}

} // namespace brevanta
