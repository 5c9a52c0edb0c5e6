/*
 * Draws the devices of a link as rows of direct actions. The model turns the link's device list
 * into rows and emits changed; redrawRows() then drops the drawn rows and builds new ones through
 * row(). Power on and off run in the model as a coroutine whose text showPowerResult() puts on the
 * snack bar, while setup, folders and voice open their own screens with the link and the row's id.
 * The local cards stand outside m_rows, so a redraw leaves them alone.
 */
#include "app/studio/device_resources/device_resources_panel.h"

#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/snack_bar.h"
#include "app/network/link_resources.h"
#include "app/network/network_link.h"
#include "app/studio/device_resources/device_resources_panel_model.h"
#include "app/studio/device_resources/local_resource_settings.h"
#include "app/studio/device_resources/resource_browser.h"
#include "app/studio/device_resources/resource_widgets.h"
#include "app/studio/device_resources/voice_message_dialog.h"
#include "app/studio/wake_pages/local_wake_settings.h"
#include "app/studio/wake_pages/remote_wake_setup_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace brevanta {

namespace {

using resource_widgets::iconButton;
using resource_widgets::plainLine;
using Power = DeviceResourcesPanelModel::Power;

constexpr std::chrono::seconds resourcesNoticeTime{4};

// Both arguments are held by value in the coroutine's frame, so the caller can drop the returned
// task. If the panel is gone when the text arrives, the text is discarded; an empty text means
// there is nothing to tell.
QCoro::Task<> showPowerResult(QPointer<DeviceResourcesPanel> panel, QCoro::Task<QString> running)
{
    const QString text = co_await std::move(running);
    if (panel && !text.isEmpty())
        SnackBar::of(panel).showNotice(text, resourcesNoticeTime);
}

} // namespace

DeviceResourcesPanel::DeviceResourcesPanel(NetworkLink &link, QWidget *parent)
    : DeviceResourcesPanel(link, new DeviceResourcesPanelModel(link), parent)
{
}

DeviceResourcesPanel::DeviceResourcesPanel(NetworkLink &link, DeviceResourcesPanelModel *model, QWidget *parent)
    : QWidget(parent)
    , m_link(link)
    , m_model(model)
    , m_rows(new QVBoxLayout)
{
    // The model is destroyed as a child of the panel, so a caller that passed one in must not
    // delete it as well.
    m_model->setParent(this);
    setObjectName(QStringLiteral("device-resources-panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(new GlyphLabel(Glyph::Desktop, 26), 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(plainLine(DeviceResourcesPanelModel::title, "heading"));
    titles->addWidget(plainLine(DeviceResourcesPanelModel::subtitle, "muted"));
    heading->addLayout(titles, 1);
    column->addLayout(heading);

    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    column->addLayout(m_rows);
    if (m_model->showsLocalCards()) {
        column->addWidget(new LocalResourceSettings(deviceResources(link)));
        column->addWidget(new LocalWakeSettings(link));
    }
    connect(m_model, &DeviceResourcesPanelModel::changed, this, &DeviceResourcesPanel::redrawRows);
    redrawRows();
}

void DeviceResourcesPanel::redrawRows()
{
    // takeAt() hands over the item but does not delete its widget, so both are dealt with. The
    // widget is hidden at once, as it would otherwise stay on screen until the event loop deletes
    // it; deletion waits because a signal from that row may still be running.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const int count = int(m_model->rows().size());
    for (int index = 0; index < count; ++index)
        m_rows->addWidget(row(index));
}

QWidget *DeviceResourcesPanel::row(int index)
{
    // rows() returns a new vector, so the entry is copied; a reference into it would dangle after
    // this statement. The lambdas below copy it again, so an action keeps to the device its row
    // was drawn for, even if the list changes.
    const DeviceResourcesPanelModel::Row entry = m_model->rows()[size_t(index)];
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("device-resource-row"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(10);
    layout->addWidget(new GlyphLabel(entry.windows ? Glyph::Tiles : Glyph::Desktop, 22));
    layout->addWidget(plainLine(entry.title), 1);

    QToolButton *power = iconButton(Glyph::Power, DeviceResourcesPanelModel::powerTooltip, "device-power");
    power->setPopupMode(QToolButton::InstantPopup);
    // setMenu() does not take ownership, so having power as parent is what deletes the menu with
    // the row.
    auto *menu = new QMenu(power);
    const std::pair<QString, Power> items[] = {{DeviceResourcesPanelModel::onItem, Power::On},
                                               {DeviceResourcesPanelModel::offItem, Power::Off},
                                               {DeviceResourcesPanelModel::settingsItem, Power::Settings}};
    for (const auto &[label, choice] : items) {
        connect(menu->addAction(label), &QAction::triggered, this, [this, entry, choice] {
            // Settings is dealt with here; the model would answer it with an empty text and open
            // nothing.
            if (choice == Power::Settings) {
                RemoteWakeSetupPage::open(this, m_link, entry.id, entry.computerName);
                return;
            }
            showPowerResult(this, m_model->power(entry.id, choice));
        });
    }
    power->setMenu(menu);
    layout->addWidget(power);

    QToolButton *folders = iconButton(Glyph::Folder, DeviceResourcesPanelModel::folderTooltip, "device-folders");
    connect(folders, &QToolButton::clicked, this,
            [this, entry] { ResourceBrowser::open(this, m_link, entry.id, entry.deviceName); });
    layout->addWidget(folders);
    QToolButton *voice = iconButton(Glyph::Microphone, DeviceResourcesPanelModel::voiceTooltip, "device-voice");
    connect(voice, &QToolButton::clicked, this,
            [this, entry] { VoiceMessageDialog::showFor(this, m_link, entry.id, entry.deviceName); });
    layout->addWidget(voice);
    return row;
}

} // namespace brevanta
