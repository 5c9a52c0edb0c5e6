/*
 * Builds the network device screens as widgets ready to be pictured, over a relay double in the
 * same process. devicesShowcase picks a screen by scene name, attaches it to the link of a
 * DevicesWorld and gives both to a WorldHolder, so the world moves on together with the widget
 * that refers to it. The world gives the link its signed-in state directly and scripts the relay
 * to agree with it, so whichever source a screen reads, it finds the same devices. Routes, state
 * and broker are all in place before a screen is built.
 */
#include "devices_showcase.h"

#include "app/common/base64.h"
#include "app/design/kit/styled_widgets.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/network_pages/device_pairing_card.h"
#include "app/studio/network_pages/local_device_access_page.h"
#include "app/studio/network_pages/network_devices_page.h"
#include "app/studio/network_pages/network_devices_panel.h"
#include "app/studio/network_pages/pairing_qr.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/scripted_broker.h"
#include "world_holder.h"

#include <QDateTime>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace brevanta {

namespace {

using test::RelayReply;
using test::RelayRequest;

// The account's devices: this computer, a phone seen a minute ago, a laptop last seen days ago,
// a blocked tablet and a forgotten old computer.
JsonArray sampleDevices(qint64 nowSeconds)
{
    // Order matters here: the sheet scene takes the entry at index 2, the laptop, by position.
    // Last-seen times are counted back from `nowSeconds`, 3 * 86400 = 259200 seconds for the
    // laptop, so the age in the picture stays three days whenever it is taken.
    return JsonArray{
        Json{{"id", "install-4f2a-91bc-7d3e-0a58"}, {"name", "Домашний Ubuntu"}, {"kind", "host"}, {"form", "desktop"},
             {"platform", "linux"}, {"online", true}, {"trusted", true}, {"owner_name", "anna_27"}},
        Json{{"id", "install-c0de-5a11-e7b9-2f41"}, {"name", "Телефон Анны"}, {"form", "phone"}, {"platform", "android"},
             {"online", true}, {"presence_source", "recent_contact"}, {"trusted", true}},
        Json{{"id", "install-9b7d-13f0-aa62-c5e8"}, {"name", "Рабочий ноутбук"}, {"form", "laptop"},
             {"platform", "windows"}, {"usage", "shared"}, {"last_seen", nowSeconds - 3 * 86400}, {"trusted", false}},
        Json{{"id", "install-77e1-0d4c-b3a9-61f2"}, {"name", "Чужой планшет"}, {"form", "tablet"}, {"platform", "ios"},
             {"access_state", "blocked"}, {"revoked", true}, {"lifecycle_generation", 3}},
        Json{{"id", "install-2c84-f1e6-905b-d7a3"}, {"name", "Старый компьютер"}, {"kind", "host"}, {"platform", "linux"},
             {"access_state", "forgotten"}, {"last_seen", nowSeconds - 40 * 86400}},
    };
}

// A sample pairing link as the broker issues it, readable by a control for ten minutes from now.
QString sampleLink()
{
    // The network and target repeat the ids the world signs in with, so the link names this very
    // computer. Only the expiry changes from call to call.
    const Json payload{{"version", 1},
                       {"id", "3f9c2a7e5b1d4c6e8a0f2b4d6c8e0a1f"},
                       {"secret", base64Encode(QByteArray(32, 's'))},
                       {"network", "net-anna"},
                       {"target", "install-4f2a-91bc-7d3e-0a58"},
                       {"owner_key", base64Encode(QByteArray(32, 'o'))},
                       {"device_key", base64Encode(QByteArray(32, 'd'))},
                       {"expires", QDateTime::currentSecsSinceEpoch() + 600}};
    // The whole payload is encoded once more with the URL alphabet, because it travels as a query
    // value, where the plus sign and slash of ordinary base64 have meanings of their own.
    return QStringLiteral("orvendal://pair?data=") + base64UrlEncode(QByteArray::fromStdString(plainJson(payload)));
}

// What lives as long as the showcase.
struct DevicesWorld
{
    // `data` is the showcase's directory. The profile folder under it is made by devicesShowcase
    // before this runs, while the broker's folder is made in the body.
    DevicesWorld(const QString &data)
        : controller(data + QStringLiteral("/showcase-profile"))
        , link(linkHostFor(controller), relay.baseUrl(), false)
    {
        // Comes ahead of the routes and the token, so the relay's authority is accepted in this
        // process before the link has a signed-in state to use.
        relay.authority().trustInThisProcess();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // One list, made from one reading of the clock, serves both the relay's answer and the
        // link's state. Two lists could differ in their last-seen times.
        const JsonArray devices = sampleDevices(now);
        relay.route("GET", "/api/me", [](const RelayRequest &) {
            return RelayReply::json({{"id", "install-4f2a-91bc-7d3e-0a58"}, {"network_id", "net-anna"}, {"trusted", true},
                                     {"username", "anna_27"}});
        });
        // The list is captured by value: the route answers long after this constructor has
        // returned and its local `devices` is gone.
        relay.route("GET", "/api/devices", [devices](const RelayRequest &) { return RelayReply::json(Json(devices)); });
        relay.route("GET", "/api/network/profile", [](const RelayRequest &) {
            return RelayReply::json({{"name", "Дом и работа"}, {"owner_name", "anna_27"}});
        });
        relay.route("POST", "/api/auto-host/pulse", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
        // No pairing is waiting for a decision, so the list is present but empty.
        relay.route("GET", "/api/security/pairings/pending",
                    [](const RelayRequest &) { return RelayReply::json(Json{{"items", Json::array()}}); });
        // Puts the link straight into the signed-in state without a login. The device id, network
        // id and name must stay equal to those of the /api/me answer and of the first sample
        // device, or the screens would see two different identities.
        link.setStateForTest({.token = QStringLiteral("showcase-token"),
                              .deviceId = QStringLiteral("install-4f2a-91bc-7d3e-0a58"),
                              .networkId = QStringLiteral("net-anna"),
                              .username = QStringLiteral("anna_27"),
                              .signedIn = true,
                              .trusted = true,
                              .devices = devices,
                              .networkProfile = JsonObject{{"name", "Дом и работа"}, {"owner_name", "anna_27"}}});
        // mkpath also creates missing parents and succeeds when the folder is already there, so a
        // directory can be used for several runs.
        QDir().mkpath(data + QStringLiteral("/security-v1"));
        // The link is made here, so its 600 seconds start when the world is built. The reply is
        // one line of JSON, ended by the newline added below.
        const QByteArray reply = QByteArray::fromStdString(plainJson(Json{{"allowed", true}, {"link", sampleLink()}}));
        broker.emplace(data + QStringLiteral("/security-v1"), std::vector<std::optional<QByteArray>>{reply + "\n"});
    }

    // Members are built in this order, whatever the initializer list says: the link needs the
    // relay's address and the controller, so both stand before it, and it is destroyed before
    // them. The broker starts empty and is filled once its folder exists.
    test::RelayDouble relay;
    test::ControllerHarness controller;
    NetworkLink link;
    std::optional<test::ScriptedBroker> broker;
};

// `content` under a page title, scrolling.
QWidget *titled(const QString &title, QWidget *content, bool scrolling)
{
    auto *screen = new QWidget;
    auto *column = new QVBoxLayout(screen);
    column->setContentsMargins(0, 0, 0, 0);
    QLabel *heading = styledParagraph(title, "heading");
    heading->setContentsMargins(24, 16, 24, 0);
    column->addWidget(heading);
    // Content that is not to scroll takes all the height below the heading. In both branches the
    // new screen becomes the owner of `content`, through the layout here or through the scroll
    // area below.
    if (!scrolling) {
        column->addWidget(content, 1);
        return screen;
    }
    auto *scroll = new QScrollArea;
    // Without this the content would keep its own size rather than follow the width of the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    return screen;
}

// Puts margins around `content`, and a stretch below it so that it stays at the top at its natural
// height when the window is taller.
QWidget *padded(QWidget *content)
{
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(24, 16, 24, 24);
    column->addWidget(content);
    column->addStretch();
    return holder;
}

} // namespace

// `world` is a plain pointer into `owned` and stays good after the move at the end, because moving
// a shared pointer does not move the object. A scene name that matches no branch gives the local
// access page.
QWidget *devicesShowcase(const QString &scene, const QString &dataDirectory)
{
    QDir().mkpath(dataDirectory + QStringLiteral("/showcase-profile"));
    auto owned = std::make_shared<DevicesWorld>(dataDirectory);
    DevicesWorld *world = owned.get();
    QWidget *shown = nullptr;
    if (scene == QLatin1String("devices-page")) {
        auto *page = new NetworkDevicesPage(world->link);
        page->panel()->setSectionsOpen(true, true);
        shown = titled(NetworkDevicesPageModel::title, page, false);
    } else if (scene == QLatin1String("devices-sheet")) {
        // The runner given to the panel starts each action at once and returns its task, with
        // nothing asked or shown in between.
        auto *panel = new NetworkDevicesPanel(world->link, false, [](std::function<QCoro::Task<>()> action) {
            return action();
        });
        auto *sheet = new QWidget;
        auto *column = new QVBoxLayout(sheet);
        column->setContentsMargins(24, 16, 24, 24);
        // Index 2 is the laptop of sampleDevices, a device other than this computer.
        panel->fillDetails(*column, world->link.devices().at(2), [] {});
        column->addStretch();
        // The panel only fills the column and is not laid out itself. As a child of the sheet it
        // lives as long as the rows it made, and hiding it keeps it from being drawn over them.
        panel->setParent(sheet);
        panel->hide();
        shown = titled(NetworkDevicesPageModel::title, sheet, true);
    } else if (scene == QLatin1String("devices-pairing") || scene == QLatin1String("devices-pairing-enlarged")) {
        if (scene == QLatin1String("devices-pairing")) {
            auto *card = new DevicePairingCard(world->link);
            // Starts the pairing at once, so the card has a code to show without a click.
            card->model().invite();
            shown = titled(NetworkDevicesPageModel::title, padded(card), true);
        } else {
            auto *column = new QWidget;
            auto *layout = new QVBoxLayout(column);
            layout->setContentsMargins(24, 16, 24, 24);
            // This scene draws the code from a link of its own and asks the broker for nothing.
            layout->addWidget(new PairingQr(sampleLink(), PairingCardModel::enlargedCodeSize), 0, Qt::AlignHCenter);
            layout->addWidget(styledParagraph(PairingCardModel::enlargedHint, "muted"), 0, Qt::AlignHCenter);
            layout->addStretch();
            shown = titled(PairingCardModel::enlargedTitle, column, true);
        }
    } else {
        shown = titled(LocalDeviceAccessPage::title, new LocalDeviceAccessPage(world->link), false);
    }
    return new WorldHolder(std::move(owned), shown);
}

} // namespace brevanta
