/*
 * Tests the devices panel and its page over a link to the relay double. The panel sorts device
 * records into lists, words the cards and dialogs and decides which actions a record offers; a
 * change it accepts is handed to the page, which runs one at a time and keeps the last failure's
 * text. The tests share the link, the record list and the manual clock. A change is followed by a
 * refresh, so counts of requests to /api/me show how many refreshes ran.
 */
#include "app/network/network_devices_page_model.h"
#include "app/network/network_devices_panel_model.h"

#include "tests/app/network/link_fixture.h"
#include "tests/support/app/wait_until.h"

#include <QDateTime>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::RelayReply;
using test::RelayRequest;
using test::runTask;

// Keeps the records' order, so a comparison of ids also checks sorting. A record without a text id
// throws.
QStringList idsOf(const std::vector<Json> &records)
{
    QStringList ids;
    for (const Json &record : records)
        ids.append(QString::fromStdString(record.at("id").get<std::string>()));
    return ids;
}

// A trusted computer dev1 of net1 whose relay lists a mixed set of devices, with the devices
// page over its link.
class NetworkDevicesTest : public test::LinkTest
{
protected:
    NetworkDevicesTest()
    {
        // The handlers read the fixture's members when a request comes, so a test can alter them
        // after construction and the next refresh sees it.
        relay.route("GET", "/api/me", [this](const RelayRequest &) {
            return RelayReply::json({{"id", "dev1"}, {"network_id", "net1"}, {"trusted", trusted}, {"username", "anna"}});
        });
        relay.route("GET", "/api/devices", [this](const RelayRequest &) { return RelayReply::json(Json(devices)); });
        relay.route("GET", "/api/network/profile", [](const RelayRequest &) {
            return RelayReply::json({{"name", "Дом"}, {"owner_name", "anna"}});
        });
        relay.route("POST", "/api/auto-host/pulse", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
        // The link starts with the same list the relay serves, so the panel has devices before a
        // refresh has run. The network's name and owner are still unknown at that point.
        link.setStateForTest({.token = QStringLiteral("token-0123456789abcdefgh"),
                              .deviceId = QStringLiteral("dev1"),
                              .networkId = QStringLiteral("net1"),
                              .signedIn = true,
                              .trusted = true,
                              .devices = devices});
    }

    NetworkDevicesPanelModel panel(bool busy = false)
    {
        // Stands in for the page's own wiring: it counts the changes the panel hands over and then
        // runs them on the page. A change the panel drops by itself leaves the count as it was.
        return NetworkDevicesPanelModel(link, busy, [this](std::function<QCoro::Task<>()> action) {
            ++handed;
            return page.run(std::move(action));
        });
    }

    // One record per case, and tests pick them by index: 0 this computer, 1 signed out, 2 awaiting
    // approval, 3 blocked, 4 revoked with no access state, 5 forgotten.
    JsonArray devices{
        Json{{"id", "dev1"}, {"name", "Рабочий"}, {"online", true}, {"trusted", true}, {"form", "desktop"}, {"kind", "host"}},
        Json{{"id", "phone1"}, {"name", "Телефон"}, {"access_state", "signed_out"}, {"online", true}, {"usage", "shared"},
             {"platform", "android"}},
        Json{{"id", "new1"}, {"name", "Новый"}, {"online", true}},
        Json{{"id", "ban1"}, {"name", "Чужой"}, {"revoked", true}, {"access_state", "blocked"}, {"lifecycle_generation", 4}},
        Json{{"id", "rev1"}, {"name", "Старый"}, {"revoked", true}},
        Json{{"id", "gone1"}, {"name", "Забытый"}, {"access_state", "forgotten"}},
    };
    bool trusted = true;
    int handed = 0;
    // Declared after the link, which belongs to the base class, so the page goes before the link
    // it uses.
    NetworkDevicesPageModel page{link, clock};
};

TEST_F(NetworkDevicesTest, TheListsFollowTheClassesInTheRelaysOrder)
{
    const NetworkDevicesPanelModel model = panel();
    // Signed-out and not yet approved devices count as known. That leaves three of the six records
    // here, which is the number the subtitle shows.
    EXPECT_EQ(idsOf(model.knownDevices()), (QStringList{"dev1", "phone1", "new1"}));
    EXPECT_EQ(idsOf(model.blockedDevices()), QStringList{"ban1"});
    EXPECT_EQ(idsOf(model.archivedDevices()), (QStringList{"rev1", "gone1"}));
    EXPECT_EQ(model.networkTitle(), QStringLiteral("Моя сеть"));
    EXPECT_EQ(model.networkSubtitle(), QStringLiteral("Аккаунт: не указан\n3 устройства"));

    // A signed-out device stays in the main list, counted, in grey.
    const auto cards = std::vector{model.card(devices[0]), model.card(devices[1]), model.card(devices[2])};
    EXPECT_EQ(cards[0].name, QStringLiteral("Рабочий · это устройство"));
    EXPECT_TRUE(cards[0].active);
    EXPECT_EQ(cards[0].icon, DeviceIcon::DesktopMonitor);
    EXPECT_EQ(cards[1].presence, QStringLiteral("Вход отключён"));
    EXPECT_FALSE(cards[1].active);
    EXPECT_EQ(cards[1].platformLine, QStringLiteral("Android · Совместное"));
    // new1 has neither a platform nor a usage: the platform is named as not given and the usage
    // falls back to personal.
    EXPECT_EQ(cards[2].platformLine, QStringLiteral("Платформа не указана · Личное"));
    EXPECT_EQ(cards[2].codeLine, QStringLiteral("№ NEW1"));

    // Revoked without a state: archived, no restore button, and the sheet manages it as usual.
    const Json &revoked = devices[4];
    // Restoring goes by the access state and not by the revoked flag: rev1 is archived too, but
    // has no state and is offered blocking, whereas gone1 is forgotten and gets the restore
    // button.
    EXPECT_FALSE(NetworkDevicesPanelModel::offersRestore(revoked));
    EXPECT_TRUE(NetworkDevicesPanelModel::offersRestore(devices[5]));
    EXPECT_TRUE(model.offersDisconnect(revoked));
    EXPECT_EQ(model.blockButton(revoked), std::pair(NetworkDevicesPanelModel::blockLabel, QStringLiteral("block")));
    EXPECT_TRUE(model.offersForget(revoked));
    EXPECT_FALSE(model.offersApproval(revoked));
    // The same button carries a label and an action that follow the state: a blocked device gets
    // unblock, and no separate disconnect.
    EXPECT_EQ(model.blockButton(devices[3]), std::pair(NetworkDevicesPanelModel::unblockLabel, QStringLiteral("unblock")));
    EXPECT_FALSE(model.offersDisconnect(devices[3]));
    EXPECT_FALSE(model.offersForget(devices[5]));
    EXPECT_EQ(model.blockButton(devices[5]), std::pair(NetworkDevicesPanelModel::restoreLabel, QStringLiteral("restore")));
    EXPECT_TRUE(model.offersApproval(devices[2]));
    // Never for this device itself.
    EXPECT_FALSE(model.offersManagement(devices[0]));

    // The model was made before this refresh and shows the new name and owner without being
    // rebuilt, because it reads them from the link when asked.
    runTask(link.refresh());
    EXPECT_EQ(model.networkTitle(), QStringLiteral("Дом"));
    EXPECT_EQ(model.networkSubtitle(), QStringLiteral("Аккаунт: anna\n3 устройства"));
    EXPECT_EQ(model.networkLine(devices[2]), QStringLiteral("Сеть: Дом"));
    // An owner named in the record wins over the network's owner, which is anna at this point.
    EXPECT_EQ(model.accountLine(Json{{"id", "x"}, {"owner_name", "boris"}}), QStringLiteral("Аккаунт сети: boris"));
}

TEST_F(NetworkDevicesTest, AnUntrustedDeviceManagesNothing)
{
    // Fields left out of the test state keep their values, so the device list is still there and
    // the refusals below come from the lost trust alone.
    link.setStateForTest({.trusted = false});
    const NetworkDevicesPanelModel model = panel();
    EXPECT_FALSE(model.manages());
    for (const Json &record : devices) {
        EXPECT_FALSE(model.offersManagement(record));
        EXPECT_FALSE(model.offersApproval(record));
        EXPECT_FALSE(model.offersDisconnect(record));
    }
    NetworkDevicesPanelModel changing = panel();
    runTask(changing.approve(devices[2]));
    // new1 is offered approval while this device is trusted. Here the panel drops the call before
    // it reaches the page, so neither the count nor the relay sees it.
    EXPECT_EQ(handed, 0);
    EXPECT_TRUE(requestsTo("/api/devices/new1/approve").isEmpty());
}

TEST_F(NetworkDevicesTest, TheDialogsTextsAndStartValues)
{
    const NetworkDevicesPanelModel model = panel();
    // The short number comes from the id without its "install-" prefix and hyphens, in capitals
    // and cut to 12 characters: ab12cd34ef567890 gives AB12CD34EF56. With no name in the record,
    // the text falls back to a general word.
    const auto approval = model.approvalQuestion(Json{{"id", "install-ab12-cd34-ef56-7890"}, {"platform", "linux"}});
    EXPECT_EQ(approval.title, QStringLiteral("Подтвердить устройство?"));
    EXPECT_EQ(approval.text, QStringLiteral("Устройство\nLinux · № AB12CD34EF56\n\nПодтверждается вход в ваш аккаунт. Доступ "
                                            "к файлам и управлению задаётся отдельно на устройстве; защищённая привязка "
                                            "проверяет ключи."));
    EXPECT_EQ(approval.yesLabel, QStringLiteral("Подтвердить вход"));
    const auto forget = model.lifecycleQuestion(devices[2], QStringLiteral("forget"));
    EXPECT_EQ(forget.title, QStringLiteral("Забыть устройство?"));
    EXPECT_TRUE(forget.text.startsWith(QStringLiteral("Новый · № NEW1\n\nУстройство уйдёт в забытые")));
    EXPECT_EQ(forget.yesLabel, QStringLiteral("Продолжить"));

    // Records and the form values they must yield. Usage and form are matched exactly: "Shared"
    // with a capital and the unknown form "watch" fall back to personal and desktop, as missing
    // values do.
    const struct
    {
        Json record;
        QString name, usage, form;
    } starts[] = {
        {Json{{"id", "dev1"}}, "Моё устройство", "personal", "desktop"},
        {Json{{"id", "dev1"}, {"name", "Ноут"}, {"usage", "shared"}, {"form", "laptop"}}, "Ноут", "shared", "laptop"},
        {Json{{"id", "dev1"}, {"usage", "Shared"}, {"form", "watch"}}, "Моё устройство", "personal", "desktop"},
    };
    for (const auto &start : starts) {
        const auto settings = model.localSettings(start.record);
        EXPECT_EQ(settings.name, start.name);
        EXPECT_EQ(settings.usage, start.usage);
        EXPECT_EQ(settings.form, start.form);
    }
}

TEST_F(NetworkDevicesTest, SettingsAndRenamePostTheirBodiesAndRefresh)
{
    relay.route("POST", "/api/devices/dev1/settings", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    relay.route("POST", "/api/network/profile", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    NetworkDevicesPanelModel model = panel();

    runTask(model.saveLocalSettings(QStringLiteral("dev1"), {QStringLiteral("  Кухня "), "shared", "tablet"}));
    ASSERT_EQ(requestsTo("/api/devices/dev1/settings").size(), 1);
    // Compared as bytes, so the order of the keys counts too. The spaces around the name are gone
    // and the platform has been added.
    EXPECT_EQ(requestsTo("/api/devices/dev1/settings").first().body,
              QByteArray(R"({"name":"Кухня","usage":"shared","form":"tablet","platform":"linux"})"));
    EXPECT_EQ(requestsTo("/api/me").size(), 1);

    runTask(model.rename(QStringLiteral(" Дом и работа ")));
    // Requests are counted by path whatever their method: the read in the first refresh, the
    // posted name, then the read in the second refresh. The post is therefore at index 1.
    ASSERT_EQ(requestsTo("/api/network/profile").size(), 3);
    EXPECT_EQ(requestsTo("/api/network/profile")[1].json(), (Json{{"name", "Дом и работа"}}));
    EXPECT_EQ(requestsTo("/api/me").size(), 2);

    // Blank names save nothing.
    runTask(model.saveLocalSettings(QStringLiteral("dev1"), {QStringLiteral("   "), "personal", "desktop"}));
    runTask(model.rename(QStringLiteral(" \t")));
    // Still the two saves above: a name of nothing but white space is dropped before the page is
    // asked to run anything.
    EXPECT_EQ(handed, 2);

    // An id of another shape never reaches a relay path.
    runTask(model.saveLocalSettings(QStringLiteral("../me"), {QStringLiteral("x"), "personal", "desktop"}));
    EXPECT_EQ(page.failure(), QStringLiteral("Недопустимый идентификатор устройства"));
}

TEST_F(NetworkDevicesTest, ApprovalAndLifecycleGoThroughTheLinkAndFailuresReachTheLine)
{
    relay.route("POST", "/api/devices/*/approve", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    relay.route("POST", "/api/devices/*/lifecycle", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    NetworkDevicesPanelModel model = panel();

    runTask(model.approve(devices[2]));
    ASSERT_EQ(requestsTo("/api/devices/new1/approve").size(), 1);
    EXPECT_EQ(requestsTo("/api/devices/new1/approve").first().json(), Json::object());

    runTask(model.lifecycle(QStringLiteral("phone1"), QStringLiteral("disconnect")));
    ASSERT_EQ(requestsTo("/api/devices/phone1/lifecycle").size(), 1);
    EXPECT_EQ(requestsTo("/api/devices/phone1/lifecycle").first().json(), (Json{{"action", "disconnect"}}));
    EXPECT_TRUE(page.failure().isEmpty());

    // A device the list no longer holds.
    runTask(model.lifecycle(QStringLiteral("ghost"), QStringLiteral("unblock")));
    // The id is looked up in the link's list before anything is sent, so an unknown device fails
    // here with no request.
    EXPECT_EQ(page.failure(), QStringLiteral("Сначала обновите список устройств"));
    EXPECT_TRUE(requestsTo("/api/devices/ghost/lifecycle").isEmpty());

    // The relay's detail is the failure line, and the next run clears it.
    relay.route("POST", "/api/devices/*/lifecycle",
                [](const RelayRequest &) { return RelayReply::json(Json{{"detail", "Устройство занято"}}, 409); });
    // The route set just above replaces the earlier answer for this pattern, so the same action
    // that passed before now fails with 409.
    runTask(model.lifecycle(QStringLiteral("phone1"), QStringLiteral("disconnect")));
    EXPECT_EQ(page.failure(), QStringLiteral("Устройство занято"));
    runTask(page.refresh());
    EXPECT_TRUE(page.failure().isEmpty());
}

TEST_F(NetworkDevicesTest, OneRunAtATimeAndTheTimerSkipsWhileBusy)
{
    int refreshes = 0;
    bool hold = true;
    // One refresh asks for /api/me once, so this counter stands for the number of refreshes.
    relay.route("GET", "/api/me", [&](const RelayRequest &) {
        ++refreshes;
        return RelayReply::json({{"id", "dev1"}, {"network_id", "net1"}, {"trusted", true}});
    });
    // Opening starts a refresh at once, so the page is busy before the event loop has run. The
    // timer then ticks every 15 seconds of the manual clock.
    page.open();
    ASSERT_TRUE(page.busy());
    ASSERT_TRUE(test::waitUntil([this] { return !page.busy(); }));
    EXPECT_EQ(refreshes, 1);

    clock.advance(15s);
    ASSERT_TRUE(test::waitUntil([this] { return !page.busy(); }));
    EXPECT_EQ(refreshes, 2);

    // A change held open across a tick: the tick starts nothing, and a second change waits for its turn.
    bool released = false;
    // Keeps the page busy until hold is cleared and the clock moves: the loop looks at the flag
    // again after each second slept. It goes to the page directly, not through the panel, and adds
    // no refresh of its own.
    QCoro::Task<> holding = page.run([&]() -> QCoro::Task<> {
        while (hold)
            co_await clock.sleep(1s);
        released = true;
    });
    ASSERT_TRUE(page.busy());
    NetworkDevicesPanelModel model = panel(true);
    relay.route("POST", "/api/devices/*/lifecycle", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    // The task starts at once and stops to wait for its turn, so it is kept and run to its end
    // later. The model was built as busy, which does not make it drop the change.
    QCoro::Task<> second = model.lifecycle(QStringLiteral("phone1"), QStringLiteral("disconnect"));
    EXPECT_TRUE(requestsTo("/api/devices/phone1/lifecycle").isEmpty());
    // The tick at 30 s finds the page busy.
    clock.advance(15s);
    EXPECT_EQ(refreshes, 2);
    hold = false;
    clock.advance(1s);
    // The held change has to end first, since the second one waits for it.
    runTask(std::move(holding));
    EXPECT_TRUE(released);
    runTask(std::move(second));
    EXPECT_EQ(requestsTo("/api/devices/phone1/lifecycle").size(), 1);
    EXPECT_TRUE(page.failure().isEmpty());
    EXPECT_FALSE(page.busy());
    // One refresh from opening, one from the tick at 15 seconds and one after the second change
    // make three. The tick at 30 seconds added none.
    EXPECT_EQ(refreshes, 3) << "the change's own refresh, none of the tick's";
}

TEST_F(NetworkDevicesTest, AChangeConfirmedDuringThePeriodicRefreshWaitsForItAndHoldsThePage)
{
    page.open();
    ASSERT_TRUE(test::waitUntil([this] { return !page.busy(); }));
    RelayReply me = RelayReply::json({{"id", "dev1"}, {"network_id", "net1"}, {"trusted", true}});
    // The reply waits on the manual clock, so a refresh stays open until the test advances it by a
    // second.
    me.delay = 1s;
    relay.route("GET", "/api/me", [me](const RelayRequest &) { return me; });
    relay.route("POST", "/api/devices/*/lifecycle", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    const QString changing = QStringLiteral("/api/devices/phone1/lifecycle");
    const qsizetype asked = requestsTo("/api/me").size();

    // The tick's refresh waits for the relay when the person confirms a change.
    clock.advance(15s);
    // The request is on record while its reply is still held back, which shows that the tick's
    // refresh is under way.
    ASSERT_TRUE(test::waitUntil([&] { return requestsTo("/api/me").size() > asked; }));
    ASSERT_TRUE(page.busy());
    bool freedBetween = false;
    // Ends the connection when the test does. It is declared after the flag the handler writes, so
    // it goes first.
    const QObject watching;
    // The flag is sticky: a single moment in which the page is free and the change not yet sent is
    // enough to set it, even if the page is busy again afterwards.
    QObject::connect(&page, &NetworkDevicesPageModel::changed, &watching,
                     [&] { freedBetween |= !page.busy() && requestsTo(changing).isEmpty(); });
    NetworkDevicesPanelModel model = panel(true);
    QCoro::Task<> confirmed = model.lifecycle(QStringLiteral("phone1"), QStringLiteral("disconnect"));
    EXPECT_TRUE(requestsTo(changing).isEmpty()) << "the change waits for the refresh";

    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return !requestsTo(changing).isEmpty(); }));
    EXPECT_TRUE(page.busy());
    // The change's own refresh.
    ASSERT_TRUE(test::waitUntil([&] { return requestsTo("/api/me").size() > asked + 1; }));
    // Moved after the second refresh has sent its request: its one-second delay has to have begun
    // before this step can end it.
    clock.advance(1s);
    runTask(std::move(confirmed));
    EXPECT_EQ(requestsTo(changing).size(), 1);
    EXPECT_EQ(requestsTo(changing).first().json(), (Json{{"action", "disconnect"}}));
    EXPECT_FALSE(page.busy());
    EXPECT_FALSE(freedBetween) << "busy from the refresh's start to the change's end";
    EXPECT_TRUE(page.failure().isEmpty());
}

} // namespace
} // namespace brevanta
