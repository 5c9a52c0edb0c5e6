#pragma once

#include "app/common/json.h"

#include <QString>

#include <optional>

namespace brevanta {

// Which items of an agent thread people see (what the user wrote and what the assistant
// answered), the identity under which a visible message is recognised by the controller, the
// archive and the remote controls alike, and the presentation metadata of assistant messages.
// Everything here is pure: JSON in, JSON out.

// The value when it is "commentary", "partial_answer" or "final_answer"; otherwise none.
std::optional<std::string> visibleAssistantPhase(const Json &value);

// The presentation keys to merge into a held message: "phase" (the message's visible phase,
// else the previous record's) and "streaming" (true when streaming is true; false when it is
// false and either a phase was found or the previous record already had "streaming").
Json publicMessageMetadata(const Json &message, const Json *previous = nullptr,
                           std::optional<bool> streaming = std::nullopt);

// The identity of a visible message: lowercase hex SHA-256 of the plain compact JSON array
// [turn id, item type, item id]. The values are written as whatever JSON they are.
QString visibleMessageId(const Json &turnId, const Json &itemType, const Json &itemId);

// {"native_turn_id", "archive_item_id"} when the turn id is a non-empty text, the type a text
// and the item id a non-empty text; otherwise an empty object.
Json nativeMessageIdentity(const Json &turnId, const Json &itemType, const Json &itemId);

// The visible messages {"item_id", "role", "text"} of the finished turns of a thread, in order.
// Fails with "Нет стабильного ID шага истории" for a finished turn without an id, and with a
// ValidationFailure when "turns", "items" or "content" are present but not lists.
JsonArray terminalVisibleMessages(const Json &thread);
// The same for the turns still running, with "phase" kept on assistant messages.
JsonArray pendingVisibleMessages(const Json &thread);

} // namespace brevanta
