/*
 * Turns the raw JSON of an agent thread into a flat list of visible messages, and derives their
 * ids and display metadata. The finished and the running list come from one walk over turns and
 * items, which differs in the turns it takes and in whether it keeps the phase. For each usable
 * item the walk hashes an id, drops repeats of that id, and then builds a record. Nothing is
 * remembered between calls.
 */
#include "app/control/visible_messages.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"

#include <set>
#include <utility>

namespace brevanta {

namespace {

const QString unstableTurnText = QStringLiteral("Нет стабильного ID шага истории");
const QString malformedHistoryText = QStringLiteral("История разговора имеет неверный формат");

// A turn with no status, or with one outside these three, counts as still running.
bool terminalStatus(const Json &turn)
{
    const Json *status = jsonMember(turn, "status");
    return status && (*status == "completed" || *status == "interrupted" || *status == "failed");
}

// A member that may be absent or null (none) and is otherwise a list.
const JsonArray *optionalList(const Json &object, std::string_view key)
{
    const Json *member = jsonMember(object, key);
    if (!member || member->is_null())
        return nullptr;
    if (!member->is_array())
        throw ValidationFailure(malformedHistoryText);
    return &member->get_ref<const JsonArray &>();
}

bool nonEmptyText(const Json *value)
{
    return value && value->is_string() && !value->get_ref<const std::string &>().empty();
}

// The text parts of a user message, joined by line feeds.
std::string userText(const Json &item)
{
    std::string text;
    bool first = true;
    if (const JsonArray *content = optionalList(item, "content")) {
        for (const Json &part : *content) {
            const Json *type = jsonMember(part, "type");
            const Json *partText = jsonMember(part, "text");
            if (!type || *type != "text" || !partText || !partText->is_string())
                continue;
            // The line feed depends on whether a part was already taken, not on the text so far:
            // the parts "" and "a" give a line feed and then "a".
            if (!std::exchange(first, false))
                text += '\n';
            text += partText->get_ref<const std::string &>();
        }
    }
    return text;
}

// An agent message counts when its text is a text and its phase absent, null or visible.
bool visibleAgentMessage(const Json &item)
{
    const Json *text = jsonMember(item, "text");
    const Json *phase = jsonMember(item, "phase");
    return text && text->is_string() && (!phase || phase->is_null() || visibleAssistantPhase(*phase));
}

// The visible record of one item, or null when the item shows nothing.
Json visibleRecord(const Json &item, const QString &identity, bool pending)
{
    // at() throws when the key is absent, so the caller must skip items without a type first.
    const Json &type = item.at("type");
    Json record;
    if (type == "userMessage") {
        record = Json{{"item_id", identity}, {"role", "user"}, {"text", userText(item)}};
    } else if (type == "agentMessage" && visibleAgentMessage(item)) {
        record = Json{{"item_id", identity}, {"role", "assistant"}, {"text", item.at("text")}};
        const Json *phase = jsonMember(item, "phase");
        if (pending && phase && phase->is_string())
            record["phase"] = *phase;
    }
    // An item that matched neither branch leaves the record null, and at() on null would throw, so
    // the null test has to come first. A user message without text parts has an empty text and is
    // dropped here as well.
    if (record.is_null() || record.at("text").get_ref<const std::string &>().empty())
        return nullptr;
    return record;
}

JsonArray visibleHistoryMessages(const Json &thread, bool pending)
{
    JsonArray messages;
    std::set<QString> seen;
    const JsonArray *turns = optionalList(thread, "turns");
    if (!turns)
        return messages;
    for (const Json &turn : *turns) {
        // With pending false this skips running turns, and with pending true finished ones, so a
        // turn object belongs to exactly one of the two lists. It comes before the id check, so a
        // running turn without an id does not make the finished list fail.
        if (!turn.is_object() || terminalStatus(turn) == pending)
            continue;
        const Json *turnId = jsonMember(turn, "id");
        if (!nonEmptyText(turnId))
            throw ValidationFailure(unstableTurnText);
        const JsonArray *items = optionalList(turn, "items");
        if (!items)
            continue;
        for (const Json &item : *items) {
            const Json *itemId = jsonMember(item, "id");
            if (!itemId || !itemId->is_string())
                continue;
            const Json *type = jsonMember(item, "type");
            // The first item with a given turn, type and id wins, whatever its kind.
            const QString identity = visibleMessageId(*turnId, type ? *type : Json(), *itemId);
            // The id is claimed before the record is built. An agent message with empty text
            // therefore shows nothing, yet still hides a later item with the same turn, type and
            // id.
            if (!seen.insert(identity).second || !type)
                continue;
            Json record = visibleRecord(item, identity, pending);
            if (!record.is_null())
                messages.push_back(std::move(record));
        }
    }
    return messages;
}

} // namespace

std::optional<std::string> visibleAssistantPhase(const Json &value)
{
    if (value == "commentary" || value == "partial_answer" || value == "final_answer")
        return value.get<std::string>();
    return std::nullopt;
}

Json publicMessageMetadata(const Json &message, const Json *previous, std::optional<bool> streaming)
{
    std::optional<std::string> phase;
    if (const Json *own = jsonMember(message, "phase"))
        phase = visibleAssistantPhase(*own);
    // An own phase that is not a visible one is treated like an absent one: "draft" with a
    // previous "commentary" gives "commentary".
    if (!phase && previous) {
        if (const Json *held = jsonMember(*previous, "phase"))
            phase = visibleAssistantPhase(*held);
    }
    Json metadata = Json::object();
    if (phase)
        metadata["phase"] = *phase;
    // An empty optional equals neither true nor false, so an unset streaming adds no key.
    if (streaming == true)
        metadata["streaming"] = true;
    else if (streaming == false && (phase || (previous && jsonMember(*previous, "streaming"))))
        metadata["streaming"] = false;
    return metadata;
}

QString visibleMessageId(const Json &turnId, const Json &itemType, const Json &itemId)
{
    // The array keeps the values apart and keeps their JSON types, so the number 1 and the text
    // "1" give different ids. Changing the order or the way the array is written would change the
    // ids.
    return sha256Hex(QByteArray::fromStdString(plainJson(Json::array({turnId, itemType, itemId}))));
}

Json nativeMessageIdentity(const Json &turnId, const Json &itemType, const Json &itemId)
{
    // The type may be an empty text, but the two ids may not.
    if (!nonEmptyText(&turnId) || !itemType.is_string() || !nonEmptyText(&itemId))
        return Json::object();
    return Json{{"native_turn_id", turnId}, {"archive_item_id", visibleMessageId(turnId, itemType, itemId)}};
}

JsonArray terminalVisibleMessages(const Json &thread)
{
    return visibleHistoryMessages(thread, false);
}

JsonArray pendingVisibleMessages(const Json &thread)
{
    return visibleHistoryMessages(thread, true);
}

} // namespace brevanta
