/*
 * Builds the widgets that the network page embeds or opens, and returns each one as a plain
 * QWidget so that the caller needs no concrete screen type. The makers pass the link, controller,
 * clock and callbacks on to the new screen and keep nothing themselves. No parent is given to a
 * new screen here, so the caller has to place it in a layout or delete it. The two update
 * functions go the other way: they cast a widget back to its concrete type and push newer state
 * into it, which spares a rebuild.
 */
#include "app/studio/network_pages/network_screens.h"

#include "app/common/failures.h"
#include "app/design/appearance/appearance_gallery.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/styled_widgets.h"
#include "app/network/network_link.h"
#include "app/studio/conversation/vscode_chats.h"
#include "app/studio/device_resources/device_resources_panel.h"
#include "app/studio/device_resources/file_exchange_page.h"
#include "app/studio/integration_settings/assistant_settings.h"
#include "app/studio/integration_settings/messaging_settings.h"
#include "app/studio/network_pages/device_pairing_card.h"
#include "app/studio/network_pages/network_devices_page.h"
#include "app/studio/network_pages/network_devices_panel.h"
#include "app/studio/remote_control/phone_controls.h"
#include "app/studio/updates/desktop_updates_card.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta::network_screens {

namespace {

// The frame gets its column layout at once, so frame->layout() is not null when titledCard adds
// rows through it.
QFrame *card()
{
    auto *frame = new QFrame;
    frame->setProperty("variant", QStringLiteral("card"));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 16, 16, 16);
    return frame;
}

// A card with a title and the lines given.
QWidget *titledCard(const QString &title, const QStringList &lines)
{
    QFrame *frame = card();
    frame->layout()->addWidget(styledParagraph(title, "heading"));
    for (const QString &line : lines)
        frame->layout()->addWidget(styledParagraph(line, "muted"));
    return frame;
}

} // namespace

QWidget *phoneControls(NetworkLink &link, int section, std::function<void()> onOpenNetwork,
                       std::function<void()> onShowConversation)
{
    return new PhoneControls(link, section, std::move(onOpenNetwork), std::move(onShowConversation));
}

QWidget *assistantSettings(KelvaroController &controller, Clock &clock, bool remoteControl)
{
    // With remoteControl set, neither the controller nor the clock is touched: the result is a
    // fixed card that points to the computer's own settings.
    if (!remoteControl)
        return new AssistantSettings(controller, clock);
    auto *screen = new QWidget;
    auto *column = new QVBoxLayout(screen);
    column->addWidget(titledCard(QStringLiteral("Помощник"),
                                 {QStringLiteral("Помощник работает на подключённом компьютере. Его подключение и модель "
                                                 "настраиваются в «Помощнике» на самом компьютере.")}));
    // The stretch takes the spare height and keeps the card at the top.
    column->addStretch();
    return screen;
}

QWidget *appearanceGallery()
{
    return new AppearanceGallery;
}

QWidget *desktopUpdatesCard(KelvaroController &controller, bool controlOnly, Clock &clock)
{
    return new DesktopUpdatesCard(std::make_unique<DesktopUpdatesCardModel>(controller, controlOnly, clock));
}

QWidget *messagingSettingsLink(const QString &folder)
{
    return new MessagingSettingsLink(folder);
}

QWidget *devicePairingCard(NetworkLink &link)
{
    return new DevicePairingCard(link);
}

QWidget *networkDevicesPanel(NetworkLink &link, bool busy, RunGuard run)
{
    return new NetworkDevicesPanel(link, busy, std::move(run));
}

void updateNetworkDevicesPanel(QWidget *panel, bool busy)
{
    // The cast yields null for a null pointer or a widget of another class, and the call then does
    // nothing.
    if (auto *devices = qobject_cast<NetworkDevicesPanel *>(panel))
        devices->setBusy(busy);
}

QWidget *networkDevicesPage(NetworkLink &link)
{
    return new NetworkDevicesPage(link, link.clock());
}

QWidget *deviceResourcesPanel(NetworkLink &link)
{
    return new DeviceResourcesPanel(link);
}

QWidget *fileExchangePage(NetworkLink &link, const QString &deviceId, bool mayAdd)
{
    return makeFileExchangePage(link, deviceId, mayAdd);
}

QWidget *vscodeChats(NetworkLink &link, VscodeChatsSetup setup, Clock &clock)
{
    VscodeChatsModel::Input input;
    input.data = std::move(setup.snapshot);
    input.onContinue = std::move(setup.continueChat);
    input.onContinued = std::move(setup.afterContinue);
    // The link is held weakly because a history can be asked for after the link is gone. The
    // lambda is a plain function that returns the link's task, so this failure is thrown by the
    // call itself, before there is a task to await.
    input.openSource = [link = QPointer<NetworkLink>(&link)](Json chat) -> QCoro::Task<VscodeHistorySource> {
        if (!link)
            throw ValidationFailure(VscodeChatsModel::goneText);
        return link->vscodeHistory(std::move(chat));
    };
    input.loadCatalog = std::move(setup.catalog);
    return makeVscodeChats(std::move(input), clock);
}

void updateVscodeChats(QWidget *chats, VscodeChatsSetup setup)
{
    if (auto *page = qobject_cast<VscodeChats *>(chats)) {
        // Just the continue action and the snapshot are replaced; afterContinue and catalog of the
        // newer setup are dropped, so the list stays with those it was made with.
        page->model().setContinuer(std::move(setup.continueChat));
        page->model().setData(std::move(setup.snapshot));
    }
}

} // namespace brevanta::network_screens
