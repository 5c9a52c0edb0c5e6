#pragma once

#include "app/common/json.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace brevanta {

// One line the agent's child wrote, as the bridge routes it: a message with a `method`, or whose
// `id` is absent or not an integer, is an event; any other object is a reply to request `id`.
struct AgentLine
{
    enum class Kind { Unreadable, Event, Reply };

    Kind kind = Kind::Unreadable;
    // An event: the message itself.
    Json event;
    // A reply: the id it answers and, when readable, the agent's error text or the result (an
    // empty object for an absent or null one). An error that is not an object or a result that is
    // not an object makes it unreadable.
    std::int64_t id = 0;
    bool readable = false;
    std::optional<QString> error;
    JsonObject result;
};

// Reads one line without its ending; a line that is not a JSON object is Unreadable.
AgentLine readAgentLine(const QByteArray &line);

// Whether a text the agent gave can name a thread or turn: 1 to 256 characters, none of them a
// control character.
bool isAgentId(const QString &text);

} // namespace brevanta
