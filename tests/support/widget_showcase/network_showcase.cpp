/*
 * Builds the network page, or the updates card, as a widget for pictures, over a relay double and
 * a controller filled in by hand. networkShowcase turns the scene name into a few choices: whether
 * this device is a computer or a remote control, which section is open and whether the layout is
 * that of a phone. A World is set up from the first choice, the page is built on its link and
 * controller, and a WorldHolder receives both. Scripting comes before the page is built, while
 * tabs, gallery and dialog are opened after it.
 */
#include "network_showcase.h"

#include "app/common/clock.h"
#include "app/design/appearance/appearance_gallery.h"
#include "app/design/kit/page_stack.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/network_pages/identity_login_card.h"
#include "app/studio/network_pages/network_page.h"
#include "app/studio/updates/desktop_updates_card.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/relay_history_routes.h"
#include "tests/support/app/scripted_updates.h"
#include "world_holder.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace brevanta {

namespace {

using test::RelayReply;
using test::RelayRequest;

// Gives one method and path a fixed answer. The lambda holds its own copy of `reply`, so the same
// body is sent for each request, long after the caller's value is gone.
void answer(test::RelayDouble &relay, const char *method, const char *path, Json reply)
{
    relay.route(method, path, [reply](const RelayRequest &) { return RelayReply::json(reply); });
}

// Everything the page reads of the relay for a signed-in, trusted device.
void script(test::RelayDouble &relay)
{
    answer(relay, "GET", "/api/auth/methods", Json{{"google", true}, {"passkey", true}});
    answer(relay, "GET", "/api/auth/account", Json{{"google_linked", true}, {"passkey_count", 1}});
    answer(relay, "GET", "/api/jobs", Json::array());
    // The star takes the place of the computer's id, so the path is not tied to "host-1".
    answer(relay, "GET", "/api/hosts/*/view",
           Json{{"online", true},
                {"busy", false},
                {"account_controls", true},
                {"account_browser", true},
                {"account", Json{{"email", "anna@example.com"}, {"plan", "plus"}, {"signed_in", true}}}});
}

// A computer's own VS Code chats: three from its agent, one archived, and one more that only the
// relay's full catalogue holds.
void scriptChats(test::ControllerHarness &controller, test::RelayHistoryRoutes &routes)
{
    // The times are fixed and run from newest to oldest: t1 is 3600 seconds, one hour, after t2,
    // and t3 is days older. Each chat shows another state: finished with a message, running, and
    // archived.
    controller.vscodeChats = JsonArray{
        Json{{"id", "t1"}, {"name", "Сборка релиза"}, {"last_turn_status", "completed"}, {"updated_at", 1765792800},
             {"messages", Json::array({Json{{"text", "Сборка прошла, тесты зелёные."}}})}},
        Json{{"id", "t2"}, {"name", "Отчёт о продажах за квартал"}, {"last_turn_status", "running"},
             {"updated_at", 1765789200}},
        Json{{"id", "t3"}, {"name", "Старый прототип"}, {"archived", true}, {"updated_at", 1765000000}}};
    controller.vscodeCheckedAt = QStringLiteral("2025-12-15T09:00:00Z");
    // The id t4 must stay out of the controller's list above, or the scene would no longer show a
    // chat that comes from the catalogue alone. It is also older than the other three.
    routes.catalogPages = {Json{{"protocol", 1},
                                {"items", Json::array({Json{{"id", "t4"}, {"name", "Перенос базы данных"},
                                                            {"updated_at", 1764900000}}})}}};
}

// What lives as long as the showcase: the relay, the profile's controller and the link, of a
// remote control or, for the chats, of a computer.
struct World
{
    // `computer` decides three things together: the link's last argument, whether the chats are
    // scripted, and the id this device signs in with. The assistant scene passes true as well, so
    // it gets the chats too.
    World(const QString &profile, bool computer)
        : controller(profile)
        , link(linkHostFor(controller), relay.baseUrl(), !computer)
    {
        relay.authority().trustInThisProcess();
        script(relay);
        if (computer)
            scriptChats(controller, routes);
        link.setStateForTest({.token = QStringLiteral("showcase-token")});
        // As a computer this device is "host-1", the only entry of the list. As a control it is
        // "control-1", which is not listed, so the computer shown is another device.
        test::setLinkState(link, {.signedIn = true,
                                  .trusted = true,
                                  .deviceId = computer ? QStringLiteral("host-1") : QStringLiteral("control-1"),
                                  .username = QStringLiteral("anna_27"),
                                  .devices = JsonArray{Json{{"id", "host-1"}, {"name", "Домашний Ubuntu"}, {"kind", "host"},
                                                            {"trusted", true}, {"online", true}}}});
    }

    // The order is needed: the routes take the relay, and the link takes the relay's address and
    // the controller. Destruction runs the other way, so the link goes first.
    test::RelayDouble relay;
    test::RelayHistoryRoutes routes{relay};
    test::ControllerHarness controller;
    NetworkLink link;
};

// A studio computer's assistant: connected and signed in, two models, and its limits.
void scriptAssistant(test::ControllerHarness &controller)
{
    // Must run before the page is built, so that the page finds a working assistant from its first
    // reading.
    controller.connected = true;
    controller.authenticated = true;
    controller.phase = QStringLiteral("Codex готов к работе");
    controller.accountInfo = Json{{"type", "chatgpt"}, {"email", "anna@example.com"}, {"planType", "plus"}};
    // The first model is the default and lists three efforts, with its own default among them. The
    // second gives only its names, so the page also has to show a model without those fields.
    controller.models = JsonArray{Json{{"model", "gpt-5.1-codex"}, {"displayName", "GPT-5.1 Codex"}, {"isDefault", true},
                                       {"defaultReasoningEffort", "medium"},
                                       {"supportedReasoningEfforts", Json::array({Json{{"reasoningEffort", "low"}},
                                                                                  Json{{"reasoningEffort", "medium"}},
                                                                                  Json{{"reasoningEffort", "high"}}})}},
                                  Json{{"model", "gpt-5.1-codex-mini"}, {"displayName", "GPT-5.1 Codex Mini"}}};
    // Windows are in minutes: 300 is five hours and 10080 is 7 * 24 * 60, a week. With 20 and 45
    // percent used, 80 and 55 percent are left. The time of the check is now, so the limits look
    // freshly read.
    controller.quota = Json{{"buckets", Json::array({{{"id", "codex"},
                                                      {"name", "Codex"},
                                                      {"primary", {{"usedPercent", 20}, {"windowDurationMins", 300}}},
                                                      {"secondary", {{"usedPercent", 45}, {"windowDurationMins", 10080}}}}})},
                            {"checked_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()}};
}

// The updates card of a computer after a check found a newer release.
QWidget *updatesCard(test::ControllerHarness &controller, const QString &profile)
{
    // The service is kept in a local until its release is set, since the model takes it over
    // below.
    auto service = std::make_unique<test::ScriptedUpdates>(
        DesktopUpdateService::Setup{.profile = profile, .role = QStringLiteral("host"), .clock = &Clock::system()});
    // The checksum is 64 characters, the length of a SHA-256 in hex, and the size is in bytes, 48
    // million.
    service->published = DesktopRelease(
        Json{{"build", 190}, {"version", "0.28.0"}, {"sha256", std::string(64, 'a')}, {"size", 48'000'000}});
    auto model = std::make_unique<DesktopUpdatesCardModel>(controller, false, Clock::system(), std::move(service));
    // The check is asked for while the model is still at hand; two lines later the card owns it
    // and `model` is empty.
    model->checkStep();
    auto *screen = new QWidget;
    auto *column = new QVBoxLayout(screen);
    column->addWidget(new DesktopUpdatesCard(std::move(model)));
    column->addStretch();
    return screen;
}

} // namespace

// Only the password scene sets `target`. For the others it stays as the caller passed it, and the
// returned widget is the picture.
QWidget *networkShowcase(const QString &scene, const QString &dataDirectory, std::function<QWidget *()> &target)
{
    const QString profile = dataDirectory + QStringLiteral("/showcase-profile");
    QDir().mkpath(profile);
    const bool chats = scene == QLatin1String("network-chats");
    const bool assistant = scene == QLatin1String("network-assistant");
    // Chats and assistant are sections of a computer's page, so these two scenes make the world a
    // computer; the rest make it a remote control.
    auto owned = std::make_shared<World>(profile, chats || assistant);
    World *world = owned.get();
    if (assistant)
        scriptAssistant(world->controller);
    // This scene needs only the controller and the profile, so it returns before a page or a stack
    // is made.
    if (scene == QLatin1String("network-updates")) {
        return new WorldHolder(std::move(owned), updatesCard(world->controller, profile));
    }
    const bool phone = scene == QLatin1String("network-phone") || scene == QLatin1String("network-phone-gallery");
    // Names without a section of their own, such as "network-phone" and "network-password", end at
    // the last choice.
    const auto section = chats                                          ? NetworkPageModel::Chats
                         : assistant                                    ? NetworkPageModel::Assistant
                         : scene == QLatin1String("network-gallery") ? NetworkPageModel::Themes
                                                                     : NetworkPageModel::MyNetwork;
    auto *page = new NetworkPage(world->link, world->controller, Clock::system(),
                                 NetworkPageModel::Options{.phoneLayout = phone, .initialSection = section});
    auto *stack = new PageStack(page);
    // Applies to both phone scenes, so the gallery below opens over the settings tab.
    if (phone)
        page->model().selectTab(NetworkPageModel::PhoneSettings);
    // Comes after the stack has taken the page, since the gallery is opened from the page itself.
    if (scene == QLatin1String("network-phone-gallery"))
        AppearanceGalleryPage::open(page);
    if (scene == QLatin1String("network-password")) {
        // The card is looked for when the timer fires, not now, because the page may put it up
        // only after the relay has answered. If there is none, nothing opens and `target` returns
        // null.
        QTimer::singleShot(500, page, [page] {
            if (auto *card = page->findChild<IdentityLoginCard *>())
                card->model().passwordChange();
        });
        target = [] { return QApplication::activeModalWidget(); };
    }
    // `owned` is moved only here, in the last use on this path; `world` above points to the same
    // object.
    return new WorldHolder(std::move(owned), stack);
}

} // namespace brevanta
