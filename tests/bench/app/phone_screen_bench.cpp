// The remote control's screen over a relay double on loopback, its computer's conversation of 200
// messages shown: building the screen anew until every card is laid out, against redrawing it after
// a refresh pass that changed nothing. Goal: such a redraw under 2 ms and under 1/20 of a build,
// and it makes no card.
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/conversation/conversation_message_list.h"
#include "app/studio/remote_control/phone_controls.h"
#include "app/studio/remote_control/phone_controls_model.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

namespace brevanta {
namespace {

// Both the view served by the relay and the test for a complete screen use this number; if they
// differed, open() would wait in vain and return null.
constexpr int shownMessages = 200;

Json conversationView()
{
    JsonArray messages;
    for (int index = 0; index < shownMessages; ++index) {
        messages.push_back(Json{{"role", index % 2 ? "assistant" : "user"},
                                {"text", "Сообщение " + std::to_string(index) + ": " + std::string(400, 'x')},
                                {"archive_item_id", "item-" + std::to_string(index)}});
    }
    return Json{{"conversation_id", "c1"}, {"host_id", "pc1"},   {"selected_id", "p1"},
                {"thread_id", "t1"},       {"online", true},     {"codex_connected", true},
                {"projects", Json::array({{{"id", "p1"}, {"name", "one"}}})}, {"messages", messages}};
}

// A trusted control "phone1" whose computer "pc1" shows the conversation above.
struct World
{
    // Members are initialised in the order they are declared, not as listed here: the directory
    // exists before the controller is given its path, and the relay, though not listed, is already
    // built when its address is read for the link.
    World()
        : profileMade(std::filesystem::create_directories(data / "studio"))
        , controller(QString::fromStdString((data / "studio").string()))
        , link(linkHostFor(controller), relay.baseUrl(), true)
    {
        // Comes before the first request, so that this process accepts the certificate the relay
        // double presents.
        relay.authority().trustInThisProcess();
        // One list serves both the relay's route and the link's preset state, so a refresh finds
        // the same computer the link already knows.
        const JsonArray devices{Json{{"id", "pc1"}, {"name", "pc1"}, {"kind", "host"}, {"trusted", true}}};
        relay.route("GET", "/api/me", [](const test::RelayRequest &) {
            return test::RelayReply::json({{"id", "phone1"}, {"network_id", "net1"}, {"trusted", true}});
        });
        relay.route("GET", "/api/devices", [devices](const test::RelayRequest &) { return test::RelayReply::json(devices); });
        // The view is built once and kept in the handler, so every request gets identical content.
        // That is what makes a later refresh a pass that changed nothing.
        relay.route("GET", "/api/conversations/current",
                    [view = conversationView()](const test::RelayRequest &) { return test::RelayReply::json(view); });
        relay.route("GET", "/api/jobs", [](const test::RelayRequest &) { return test::RelayReply::json(Json::array()); });
        link.setStateForTest({.token = QStringLiteral("bench-token")});
        test::setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("phone1"), .devices = devices});
    }

    // The link is shut down while the controller and the relay it refers to still exist; the
    // members are destroyed only after this body.
    ~World() { link.dispose(); }

    // The screen once it shows every message; none when it never does.
    std::unique_ptr<PhoneControls> open()
    {
        auto screen = std::make_unique<PhoneControls>(link, 0, [] {}, [] {});
        screen->resize(1280, 800);
        screen->show();
        // All three conditions are needed: the refresh has ended, the list widget exists, and it
        // holds all 200 messages. The list is looked up again on each try because it may not exist
        // at first.
        const bool shown = test::waitUntil([&screen] {
            auto *list = screen->findChild<ConversationMessageList *>();
            return !screen->model().refreshing() && list && list->count() == shownMessages;
        });
        if (!shown)
            return nullptr;
        // Handles the events still pending once the count is right, so the layout they cause
        // belongs to the build being timed.
        QCoreApplication::processEvents();
        return screen;
    }

    test::TempDir data;
    // Holds the result of create_directories only to give that call a place in the initialisation
    // order. It must stay after data and before controller.
    bool profileMade;
    test::RelayDouble relay;
    test::ControllerHarness controller;
    NetworkLink link;
};

void buildScreen(benchmark::State &state)
{
    // One relay and link serve all iterations, so their setup is not timed and each iteration pays
    // only for a new screen.
    World world;
    for (auto _ : state) {
        std::unique_ptr<PhoneControls> screen = world.open();
        if (!screen) {
            state.SkipWithError("the screen never showed its messages");
            break;
        }
        // Destroying the screen and handling the events it leaves are kept out of the build time,
        // and done before the next build so that they don't spill into it.
        state.PauseTiming();
        screen.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void redrawAfterIdlePass(benchmark::State &state)
{
    World world;
    std::unique_ptr<PhoneControls> screen = world.open();
    if (!screen) {
        state.SkipWithError("the screen never showed its messages");
        return;
    }
    auto *list = screen->findChild<ConversationMessageList *>();
    // Taken after the screen is complete, so the difference at the end leaves out the 200
    // messages' first build.
    const int made = list->cardsMade();
    for (auto _ : state) {
        // The refresh itself, with its request to the relay, is not timed; only the redraw below
        // is.
        state.PauseTiming();
        test::runTask(screen->model().refresh());
        state.ResumeTiming();
        // Emitted by hand so that a redraw falls inside the timed span whether or not the idle
        // pass announced a change.
        emit screen->model().changed();
        QCoreApplication::processEvents();
    }
    // Summed over all iterations: 0 means every redraw reused the existing cards.
    state.counters["cards_made"] = double(list->cardsMade() - made);
}

// A fixed count keeps the run short, since each iteration loads and lays out a whole screen.
BENCHMARK(buildScreen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(redrawAfterIdlePass)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
