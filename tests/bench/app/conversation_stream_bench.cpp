// Time per streamed delta in the studio home: the last message of a conversation of 20 and of
// 2,000 messages grows by one delta per iteration, and the controller notifies as it does while
// a reply streams. The goal: with 2,000 messages a delta costs at most twice what it costs with
// 20, and no card is made again ("cards_made_while_streaming" stays 0).
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/coach_home.h"
#include "app/studio/coach_home_panes.h"
#include "app/studio/conversation_message_list.h"
#include "app/studio/page_stack.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <filesystem>

namespace brevanta {
namespace {

void streamIntoLastMessage(benchmark::State &state)
{
    const int count = int(state.range(0));
    test::ManualClock clock;
    test::TempDir data;
    std::filesystem::create_directories(data.path() / "studio" / "projects" / "p1");
    test::ControllerHarness controller{test::qpath(data.path() / "studio"), clock};
    KelvaroProject project{QStringLiteral("p1"), QStringLiteral("Проект")};
    for (int i = 0; i < count; ++i) {
        const bool user = i % 2 == 0;
        project.messages.push_back({{"role", user ? "user" : "assistant"},
                                    {"itemId", "item-" + std::to_string(i)},
                                    {"text", "Сообщение " + std::to_string(i) + ": проверь страницу и расскажи, что видно."}});
    }
    project.messages.back()["role"] = "assistant";
    project.messages.back()["streaming"] = true;
    controller.projects.push_back(std::move(project));
    controller.selectedId = QStringLiteral("p1");
    controller.connected = true;
    controller.authenticated = true;
    controller.busy = true;

    auto *home = new CoachHome(controller,
                               std::make_unique<NetworkLink>(linkHostFor(controller),
                                                             QUrl(QStringLiteral("http://127.0.0.1:9/")), false, clock),
                               clock, [](QString) -> QCoro::Task<> { co_return; });
    PageStack window(home);
    window.resize(1280, 800);
    window.show();
    QCoreApplication::processEvents();
    ConversationMessageList *list = home->conversation()->messageList();
    const int madeBefore = list->cardsMade();

    Json &last = controller.projects.front().messages.back();
    std::string text = last.at("text").get<std::string>();
    for (auto _ : state) {
        text += " дельта";
        last["text"] = text;
        controller.notifyListeners();
        // The layout and paint the change asks for belong to the delta's cost.
        QCoreApplication::processEvents();
    }
    state.counters["messages"] = count;
    state.counters["cards_made_while_streaming"] = list->cardsMade() - madeBefore;
}

BENCHMARK(streamIntoLastMessage)->Arg(20)->Arg(2000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace brevanta
