#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace brevanta {

class KelvaroController;
class NetworkLink;

// The screens the network page embeds or opens, one maker each, so that the page does not know
// which of them are built yet: a screen still to come is a titled stand-in that says so.
namespace network_screens {

// The page's run guard, handed to the devices panel.
using RunGuard = std::function<QCoro::Task<>(std::function<QCoro::Task<>()> action)>;

// The remote-control screen of the phone layout at `section` (0 conversation, 1 chats, 2 files).
QWidget *phoneControls(NetworkLink &link, int section, std::function<void()> openNetwork,
                       std::function<void()> showConversation);
// The assistant settings of a studio computer over its controller; a remote control runs no
// assistant of its own and shows where its settings are.
QWidget *assistantSettings(KelvaroController &controller, Clock &clock, bool remoteControl);
QWidget *appearanceGallery();
QWidget *desktopUpdatesCard(KelvaroController &controller, bool controlOnly, Clock &clock);
// A row that opens the messaging settings of the data folder `folder`.
QWidget *messagingSettingsLink(const QString &folder);
QWidget *devicePairingCard(NetworkLink &link);
QWidget *networkDevicesPanel(NetworkLink &link, bool busy, RunGuard run);
// Gives a panel made by networkDevicesPanel the host's newer busy flag.
void updateNetworkDevicesPanel(QWidget *panel, bool busy);
QWidget *networkDevicesPage(NetworkLink &link);
QWidget *deviceResourcesPanel(NetworkLink &link);
QWidget *fileExchangePage(NetworkLink &link, const QString &deviceId, bool mayAdd);

// What the VS Code chat list is given.
struct VscodeChatsSetup
{
    Json snapshot;
    // Continues a chat; none while the agent cannot.
    std::function<QCoro::Task<bool>(Json chat)> continueChat;
    std::function<void()> afterContinue;
    // This computer's full catalogue; none while the link cannot read it.
    std::function<QCoro::Task<JsonArray>()> catalog;
    QString identity;
};
// The chats of this computer, on the page's `clock`; a chat's history comes through the link.
QWidget *vscodeChats(NetworkLink &link, VscodeChatsSetup setup, Clock &clock);
// Gives a list made by vscodeChats the page's newer snapshot and continue action.
void updateVscodeChats(QWidget *chats, VscodeChatsSetup setup);

} // namespace network_screens

} // namespace brevanta
