/*
 * Lays out the network page and keeps its busy state and failure line in step with the page model.
 * Presses on refresh and the panel's changes both run through that model, whose change signal
 * leads to redraw(), and redraw() hands the busy flag on to the panel. Show and hide events tell
 * the model whether the page is visible. The widgets and the signal connection must be in place
 * before the model is opened.
 */
#include "app/studio/network_pages/network_devices_page.h"

#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/network/network_link.h"
#include "app/studio/network_pages/device_pairing_card.h"
#include "app/studio/network_pages/local_device_access_page.h"
#include "app/studio/network_pages/network_devices_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta {

NetworkDevicesPage::NetworkDevicesPage(NetworkLink &link, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_model(link, clock)
{
    using Model = NetworkDevicesPageModel;
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(24, 8, 24, 0);
    toolbar->addStretch();
    m_refresh = new QToolButton;
    m_refresh->setIcon(glyphIcon(Glyph::Refresh, m_refresh));
    m_refresh->setToolTip(Model::refreshTooltip);
    m_refresh->setAccessibleName(Model::refreshTooltip);
    m_refresh->setAutoRaise(true);
    NetworkDevicesPageModel *model = &m_model;
    connect(m_refresh, &QToolButton::clicked, this, [model] { model->refresh(); });
    toolbar->addWidget(m_refresh);
    outer->addLayout(toolbar);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(12);
    scroll->setWidget(body);

    m_progress = new QProgressBar;
    // An equal minimum and maximum of 0 makes Qt draw a moving busy bar instead of a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    // Hidden while idle, it keeps its place: a refresh moves nothing below it.
    QSizePolicy keptPlace = m_progress->sizePolicy();
    keptPlace.setRetainSizeWhenHidden(true);
    m_progress->setSizePolicy(keptPlace);
    column->addWidget(m_progress);
    m_failure = styledParagraph(QString(), "error");
    m_failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_failure);
    QPushButton *access = styledButton(Model::localAccessLabel, "outlined");
    access->setIcon(glyphIcon(Glyph::LockOpen, access));
    // The handler keeps a reference to the link, so the link must outlive the page.
    connect(access, &QPushButton::clicked, this, [this, &link] { openLocalDeviceAccess(this, link); });
    column->addWidget(access, 0, Qt::AlignLeft);
    // The panel gets the page model's run() as its runner, so its changes share the page's
    // progress bar and failure line. It starts as not busy; redraw() below brings the flag up to
    // date.
    m_panel = new NetworkDevicesPanel(link, false, [model](std::function<QCoro::Task<>()> action) {
        return model->run(std::move(action));
    });
    column->addWidget(m_panel);
    column->addSpacing(8);
    column->addWidget(new DevicePairingCard(link));
    column->addStretch();

    // The first redraw() hides the empty failure line and shows the bar only if the model is busy.
    // Opening comes last, so a change signalled during open() already finds the handler connected.
    connect(&m_model, &NetworkDevicesPageModel::changed, this, &NetworkDevicesPage::redraw);
    redraw();
    m_model.open();
}

void NetworkDevicesPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model.setShown(true);
}

void NetworkDevicesPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_model.setShown(false);
}

void NetworkDevicesPage::redraw()
{
    const bool busy = m_model.busy();
    m_refresh->setEnabled(!busy);
    m_progress->setVisible(busy);
    m_failure->setText(m_model.failure());
    m_failure->setVisible(!m_model.failure().isEmpty());
    m_panel->setBusy(busy);
}

} // namespace brevanta
