#pragma once

#include "app/common/json.h"

#include <QString>

#include <optional>

namespace brevanta {

// The most messages a computer publishes, and the most JSON they may take.
constexpr std::size_t speechMessageLimit = 25;
constexpr std::size_t speechMessageBytes = 6 << 20;

// The messages of a conversation as a remote control reads them: the last 25, each {"role",
// "text", "itemId" (a non-empty text), "archive_item_id" (a text)}, assistant messages with their
// presentation metadata and "speech_protocol"; while the computer is `idle`, the assistant message
// whose text is the completed reply also carries "speech" {"completion": its turn id, "sha256": of
// its text}, so that it is read aloud once. Cut from the front to at most 6 MiB of JSON, keeping the newest
// message even when it alone is larger.
JsonArray speechMessages(const JsonArray &messages, const std::optional<QString> &replyText,
                         const std::optional<QString> &replyTurnId, bool idle);

} // namespace brevanta
