#include "app/host/thread_messages.h"

#include "app/common/json_members.h"
#include "app/control/visible_messages.h"
#include "app/host/turn_parameters.h"

#include <map>

namespace brevanta {

namespace {

using HeldIndex = std::map<std::string, const Json *>;

// The held messages with a text item id, under their archive identity when they have one.
HeldIndex indexHeld(const JsonArray &held)
{
    HeldIndex index;
    for (const Json &message : held) {
        const auto itemId = jsonField<std::string>(message, "itemId");
        if (!itemId.present())
            continue;
        const auto archiveId = jsonField<std::string>(message, "archive_item_id");
        index[archiveId.present() ? archiveId.value : itemId.value] = &message;
    }
    return index;
}

const Json *heldCopy(const HeldIndex &index, const Json &identity, const Json &itemId)
{
    for (const Json *key : {jsonMember(identity, "archive_item_id"), &itemId}) {
        if (key && key->is_string()) {
            if (const auto found = index.find(key->get<std::string>()); found != index.end())
                return found->second;
        }
    }
    return nullptr;
}

// The text parts of a user message joined by line feeds, without a course task's conditions.
std::string userText(const Json &item)
{
    std::string text;
    bool first = true;
    for (const Json &part : jsonField<JsonArray>(item, "content").value) {
        if (jsonField<std::string>(part, "type").value != "text")
            continue;
        if (!std::exchange(first, false))
            text += '\n';
        text += jsonField<std::string>(part, "text").value;
    }
    return withoutTaskContext(text);
}

} // namespace

JsonArray threadMessages(const Json &thread, const JsonArray &held)
{
    const HeldIndex index = indexHeld(held);
    JsonArray messages;
    for (const Json &turn : jsonField<JsonArray>(thread, "turns").value) {
        const Json turnId = jsonMemberOrNull(turn, "id");
        for (const Json &item : jsonField<JsonArray>(turn, "items").value) {
            const std::string type = jsonField<std::string>(item, "type").value;
            if (type != "userMessage" && type != "agentMessage")
                continue;
            const Json itemId = jsonMemberOrNull(item, "id");
            const Json identity = nativeMessageIdentity(turnId, type, itemId);
            Json record{{"role", type == "userMessage" ? "user" : "assistant"}, {"itemId", itemId}};
            record.update(identity);
            if (type == "userMessage") {
                record["text"] = userText(item);
            } else {
                record["text"] = jsonField<std::string>(item, "text").value;
                record.update(publicMessageMetadata(item, heldCopy(index, identity, itemId), false));
            }
            messages.push_back(std::move(record));
        }
    }
    return messages;
}

} // namespace brevanta
