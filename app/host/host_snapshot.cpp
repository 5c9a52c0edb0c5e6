/*
 * Flattens the controller's state and the link's own state into one JSON object for a remote
 * reader. hostSnapshot fills the object key by key and hands the lists to small helpers, which
 * pick fields, cap the long lists and turn absent values into null or an empty array. The
 * controller is read through a const reference, and the selected project decides the thread fields
 * and the messages.
 */
#include "app/host/host_snapshot.h"

#include "app/control/speech_messages.h"
#include "app/host/desktop_version.h"
#include "app/host/kelvaro_controller.h"

namespace brevanta {

namespace {

constexpr std::size_t publishedModelLimit = 50;
constexpr std::size_t publishedFileLimit = 80;

// An absent value becomes JSON null instead of dropping out, so the key is still there for the
// reader.
Json textOrNull(const std::optional<QString> &text)
{
    return text ? Json(*text) : Json();
}

Json publishedModels(const JsonArray &models)
{
    Json published = Json::array();
    for (const Json &entry : models) {
        // Counted on what was published, not on what was read: with 10 hidden models followed by
        // 60 visible ones, the first 50 visible ones go out.
        if (published.size() == publishedModelLimit)
            break;
        // The object test comes first because value() throws on anything else. A missing or null
        // `hidden` leaves the model visible.
        if (!entry.is_object() || entry.value("hidden", Json()) == true)
            continue;
        // The null default lets a missing list and an explicit null take the same path: both go
        // out as an empty array.
        const Json efforts = entry.value("supportedReasoningEfforts", Json());
        published.push_back(Json{{"model", entry.value("model", Json())},
                                 {"displayName", entry.value("displayName", Json())},
                                 {"defaultReasoningEffort", entry.value("defaultReasoningEffort", Json())},
                                 {"supportedReasoningEfforts", efforts.is_null() ? Json::array() : efforts}});
    }
    return published;
}

Json publishedFiles(const QStringList &files)
{
    Json published = Json::array();
    for (qsizetype index = 0; index < files.size() && published.size() < publishedFileLimit; ++index)
        published.push_back(files[index]);
    return published;
}

Json publishedRequests(const JsonArray &pending)
{
    Json published = Json::array();
    for (const Json &request : pending) {
        const Json id = request.value("id", Json());
        const Json params = request.value("params", Json::object());
        // params may be something other than an object, on which value() would throw; both texts
        // are then null.
        const auto paramOrNull = [&params](const char *key) { return params.is_object() ? params.value(key, Json()) : Json(); };
        // Ids go out as strings: "a1" stays as it is, the number 7 becomes "7".
        published.push_back(Json{{"id", id.is_string() ? id : Json(id.dump())},
                                 {"method", request.value("method", Json())},
                                 {"reason", paramOrNull("reason")},
                                 {"command", paramOrNull("command")}});
    }
    return published;
}

Json publishedMessages(const KelvaroController &controller)
{
    const KelvaroProject *selected = controller.project();
    // The first test matters: with neither a reply project nor a selection, two empty optionals
    // would compare equal. The text of a reply in another project is withheld from the selected
    // one's messages.
    const bool replyHere = controller.state().replyProjectId && controller.state().replyProjectId == controller.state().selectedId;
    return speechMessages(selected ? selected->messages : JsonArray(), replyHere ? controller.state().replyText : std::nullopt,
                          controller.state().replyTurnId, !controller.state().busy);
}

} // namespace

Json hostSnapshot(const KelvaroController &controller, const SnapshotLinkState &link)
{
    const KelvaroProject *selected = controller.project();
    // Recognition shows as the phase only while the controller is not busy; otherwise the
    // controller's own phase text wins. `busy` in the frame is true either way.
    const bool recognising = link.transcribing && !controller.state().busy;
    return Json{
        {"type", "snapshot"},
        {"resource_protocol", link.resourceProtocol ? 1 : 0},
        {"projects", controller.remoteProjects()},
        {"selected_id", textOrNull(controller.state().selectedId)},
        {"security_core_required", true},
        {"security_core_protocol", 1},
        {"project_selection", true},
        {"full_access", true},
        {"model_selection", true},
        {"account_controls", true},
        {"account_browser", true},
        {"account", controller.publicAccountState()},
        {"model", textOrNull(controller.effectiveModel())},
        {"effort", textOrNull(controller.effectiveEffort())},
        {"thread_id", selected ? textOrNull(selected->threadId) : Json()},
        {"thread_title", selected ? textOrNull(selected->title) : Json()},
        {"app_version", publishedDesktopVersion()},
        {"conversation_routing", 1},
        {"connection_status", link.connectionStatus},
        {"models", publishedModels(controller.state().models)},
        {"file_transfer", true},
        {"photo_import", false},
        {"chat_attachments", true},
        {"dictation", link.dictation},
        {"quota", controller.state().quota},
        {"vscode_chats", controller.state().vscodeChats},
        {"vscode_error", textOrNull(controller.state().vscodeError)},
        {"vscode_checked_at", textOrNull(controller.state().vscodeCheckedAt)},
        {"messages", publishedMessages(controller)},
        {"phase", recognising ? QStringLiteral("Распознаём голос на ПК") : controller.state().phase},
        {"busy", link.transcribing || controller.state().busy || controller.state().switchingProject},
        {"files", publishedFiles(controller.state().files)},
        {"codex_connected", controller.state().connected && controller.state().authenticated},
        {"requests", publishedRequests(controller.state().pendingRequests)},
    };
}

} // namespace brevanta
