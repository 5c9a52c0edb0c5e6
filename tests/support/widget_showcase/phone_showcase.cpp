/*
 * Builds the remote control's screen as a widget for pictures, over a relay double that answers
 * with one conversation and one running job. phoneShowcase makes a PhoneWorld, trusted or not by
 * scene name, puts PhoneControls on its link and returns the screen in a WorldHolder. The drawer
 * and the details depend on a window size or on answers that come later, so a repeating timer and
 * a handler of the model's change signal wait for the right moment.
 */
#include "phone_showcase.h"

#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/remote_control/phone_controls.h"
#include "app/studio/remote_control/phone_controls_model.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/unavailable_phone_wake.h"
#include "world_holder.h"

#include <QDir>
#include <QTimer>
#include <QVBoxLayout>

namespace brevanta {

namespace {

// The ids have to fit the rest of the world: "host-1" is a listed computer, and "p1" is both the
// selected project and the project of the running job.
Json conversationView()
{
    JsonArray messages;
    const char *texts[] = {"Добавь проверку входных данных в парсер настроек.",
                           "Смотрю файл config_parser.cpp и его тесты.",
                           "Нашёл два места без проверки: пустой ключ и слишком длинное значение.",
                           "Хорошо, исправь оба и запусти тесты.",
                           "Исправил. Для запуска тестов нужно разрешение на команду."};
    // Messages 0 and 3 are the user's and the other three the assistant's. The bound must equal
    // the number of texts above, and the index gives each message its own archive id, item-0 to
    // item-4.
    for (int index = 0; index < 5; ++index) {
        messages.push_back(Json{{"role", index == 0 || index == 3 ? "user" : "assistant"},
                                {"text", texts[index]},
                                {"archive_item_id", "item-" + std::to_string(index)}});
    }
    // The busy flag and the one open request match the last message, which says that the tests
    // need permission.
    return Json{{"conversation_id", "c1"},
                {"host_id", "host-1"},
                {"selected_id", "p1"},
                {"thread_id", "t1"},
                {"thread_title", "Проверка парсера настроек"},
                {"online", true},
                {"busy", true},
                {"codex_connected", true},
                {"full_access", true},
                {"relay_full_access", true},
                {"projects", Json::array({{{"id", "p1"}, {"name", "kelvaro"}, {"directory", "/home/anna/kelvaro"}}})},
                {"requests", Json::array({{{"id", "r1"}, {"reason", "Запуск тестов"}, {"command", "ctest -j2"}}})},
                {"messages", messages}};
}

// A control "phone-1" of network "net1" and its computer "host-1" on the relay double.
struct PhoneWorld
{
    // `trusted` goes to three places, the phone's entry in the device list, the /api/me answer and
    // the link's state, so they cannot disagree after a refresh.
    PhoneWorld(const QString &data, bool trusted)
        : controller(data + QStringLiteral("/showcase-profile"))
        , link(linkHostFor(controller), relay.baseUrl(), true)
    {
        relay.authority().trustInThisProcess();
        const JsonArray devices{
            Json{{"id", "host-1"}, {"name", "Домашний Ubuntu"}, {"kind", "host"}, {"trusted", true}, {"online", true}},
            Json{{"id", "host-2"}, {"name", "Рабочий компьютер"}, {"kind", "host"}, {"trusted", true}},
            Json{{"id", "phone-1"}, {"name", "Телефон"}, {"kind", "phone"}, {"trusted", trusted}}};
        relay.route("GET", "/api/me", [trusted](const test::RelayRequest &) {
            return test::RelayReply::json({{"id", "phone-1"}, {"network_id", "net1"}, {"trusted", trusted}, {"username", "anna_27"}});
        });
        relay.route("GET", "/api/devices", [devices](const test::RelayRequest &) { return test::RelayReply::json(devices); });
        // The view is built anew for each request and holds no state, so asking again gives the
        // same conversation.
        relay.route("GET", "/api/conversations/current",
                    [](const test::RelayRequest &) { return test::RelayReply::json(conversationView()); });
        // The details scene fills its page only once the model has a job, so this list must not
        // become empty.
        relay.route("GET", "/api/jobs", [](const test::RelayRequest &) {
            return test::RelayReply::json(Json::array(
                {{{"id", "job1"}, {"host_id", "host-1"}, {"project_id", "p1"}, {"state", "running"}, {"detail", ""}}}));
        });
        link.setStateForTest({.token = QStringLiteral("showcase-token")});
        test::setLinkState(link, {.signedIn = true,
                                  .trusted = trusted,
                                  .deviceId = QStringLiteral("phone-1"),
                                  .username = QStringLiteral("anna_27"),
                                  .devices = devices});
    }

    // The link is built from the relay and the controller and therefore follows them. `wake` is
    // passed to the controls by address, so the world has to outlive them.
    test::RelayDouble relay;
    test::ControllerHarness controller;
    NetworkLink link;
    test::UnavailablePhoneWake wake;
};

} // namespace

// Only "phone-untrusted" makes an untrusted control. Any name without a branch below shows the
// plain conversation.
QWidget *phoneShowcase(const QString &scene, const QString &dataDirectory)
{
    QDir().mkpath(dataDirectory + QStringLiteral("/showcase-profile"));
    auto owned = std::make_shared<PhoneWorld>(dataDirectory, scene != QLatin1String("phone-untrusted"));
    PhoneWorld *world = owned.get();
    auto *controls = new PhoneControls(world->link, 0, [] {}, [] {}, &world->wake);
    QWidget *shown = controls;
    if (scene == QLatin1String("phone-drawer")) {
        // Whenever the window is narrow enough for a drawer, whatever size the picture gives it.
        auto *opener = new QTimer(controls);
        // The timer repeats, so a drawer closed by a change of size is opened again within 200 ms.
        // The check keeps an open drawer from being opened twice. As a child of the controls, the
        // timer ends with them.
        QObject::connect(opener, &QTimer::timeout, controls, [controls] {
            if (!controls->drawerOpen())
                controls->openDrawer();
        });
        opener->start(200);
    } else if (scene == QLatin1String("phone-details")) {
        // The sheet's content as a page of its own: a picture holds one window.
        shown = new QWidget;
        auto *column = new QVBoxLayout(shown);
        column->setContentsMargins(24, 16, 24, 24);
        // The controls stay alive under the new page because their model loads the data and they
        // fill the column. Hidden, they do not cover it.
        controls->setParent(shown);
        controls->hide();
        // Fills the column once. While the model is refreshing or has no job, a change is passed
        // over; when job1 is there and the refresh is over, the details go in. After that the
        // column has at least the stretch in it, so later changes stop at the count.
        QObject::connect(&controls->model(), &PhoneControlsModel::changed, shown, [controls, column] {
            if (column->count() > 0 || controls->model().refreshing() || controls->model().jobs().empty())
                return;
            controls->fillDetails(*column, column->parentWidget());
            column->addStretch();
        });
    }
    return new WorldHolder(std::move(owned), shown);
}

} // namespace brevanta
