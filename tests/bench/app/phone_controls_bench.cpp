// One refresh pass of the remote control's screen whose relay answers at once: the shared view of
// 6 MiB (200 messages and 100 VS Code chats) copied and adopted, merged with a catalogue of 1,000
// chats, and fed to the scrollback. Goal: under 20 ms a pass, 1 % of the 2 s refresh period.
#include "app/host/link_host_adapter.h"
#include "app/common/json_members.h"
#include "app/network/network_link.h"
#include "app/studio/remote_control/phone_controls_model.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/unavailable_phone_wake.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace brevanta {
namespace {

// The messages carry nearly all the weight: 200 texts of 31,000 characters are 6,200,000 bytes,
// about 5.9 MiB, while the 100 chats add only a few KiB. Changing either number moves the size the
// benchmark's goal is stated for.
Json sharedView()
{
    JsonArray messages;
    const std::string text(31'000, 'x');
    for (int index = 0; index < 200; ++index) {
        // The index appended to the shared filler makes each text and each archive id unique, so
        // no two messages are equal.
        messages.push_back(Json{{"role", index % 2 ? "assistant" : "user"},
                                {"text", text + std::to_string(index)},
                                {"archive_item_id", "item-" + std::to_string(index)}});
    }
    JsonArray chats;
    for (int index = 0; index < 100; ++index)
        chats.push_back(Json{{"id", "chat-" + std::to_string(index)}, {"title", "Чат " + std::to_string(index)}});
    return Json{{"conversation_id", "c1"}, {"host_id", "pc1"}, {"selected_id", "p1"}, {"thread_id", "t1"},
                {"online", true},          {"projects", Json::array({{{"id", "p1"}, {"name", "one"}}})},
                {"messages", messages},    {"vscode_chats", chats}};
}

JsonArray catalogue()
{
    JsonArray chats;
    // Ids go up in steps of 3, from "chat-0" to "chat-2997", so the catalogue only partly overlaps
    // the shared view's "chat-0" to "chat-99": 34 ids (0, 3, ... 99) are in both, 66 only in the
    // view and 966 only here. The merge therefore meets matched and unmatched chats on both sides.
    for (int index = 0; index < 1000; ++index)
        chats.push_back(Json{{"id", "chat-" + std::to_string(index * 3)}, {"can_continue", true}, {"project_id", "p1"}});
    return chats;
}

void refreshPass(benchmark::State &state)
{
    test::TempDir data;
    std::filesystem::create_directories(data / "studio");
    test::ManualClock clock;
    test::ControllerHarness controller{QString::fromStdString((data / "studio").string()), clock};
    // The ".invalid" domain is reserved and never resolves, so a request that went through the
    // link itself instead of the relay functions below could reach no server.
    NetworkLink link{linkHostFor(controller), QUrl(QStringLiteral("https://relay.invalid/")), true, clock};
    link.setStateForTest({.deviceId = QStringLiteral("phone1"),
                          .networkId = QStringLiteral("net1"),
                          .signedIn = true,
                          .trusted = true,
                          .devices = JsonArray{{{"id", "pc1"}, {"kind", "host"}, {"trusted", true}}}});
    // Copied into a value on purpose: get_ref points into the temporary that sharedView returns,
    // which is gone after this statement.
    const JsonObject shared = sharedView().get_ref<const JsonObject &>();
    const JsonArray chats = catalogue();
    // Each function finishes without waiting for anything, so no network time enters a pass. The
    // view and the catalogue are copied on every call, and that copying is part of what is timed.
    // Both are captured by reference and must outlive the model.
    PhoneControlsModel::RelayAccess relay{
        [&shared](QString path, std::optional<JsonObject>) -> QCoro::Task<JsonObject> {
            co_return path == u"/api/conversations/current" ? JsonObject(shared) : JsonObject{{"items", Json::array()}};
        },
        []() -> QCoro::Task<> { co_return; },
        [&chats](QString) -> QCoro::Task<JsonArray> { co_return JsonArray(chats); }};
    test::UnavailablePhoneWake wake;
    PhoneControlsModel model(
        link, wake, []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, {}, relay);
    // The first refresh fills the empty model before timing starts, so the loop measures repeated
    // passes only.
    test::runTask(model.refresh());
    for (auto _ : state) {
        // The catalogue is asked for again on every pass.
        clock.advance(PhoneControlsModel::catalogueAge);
        test::runTask(model.refresh());
    }
    // Reported so that a run shows how many chats the merge left; a missing member counts as 0.
    state.counters["chats"] = double(jsonMemberAs<JsonArray>(model.view(), "vscode_chats").value_or(JsonArray()).size());
    // The model goes first because it was built on the link.
    model.dispose();
    link.dispose();
}

BENCHMARK(refreshPass)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
