#include "app/host/agent_line.h"

#include "app/common/failures.h"

#include <algorithm>

namespace brevanta {

namespace {

// The agent's replies to history reads can be large; a line beyond this is unreadable.
constexpr std::size_t maxLineBytes = std::size_t(256) << 20;

// The longest thread or turn id taken from the agent; its own are 36 characters.
constexpr qsizetype agentIdLimit = 256;

// The text of an error reply: its `message`, or the whole error when that is not a text.
QString errorText(const Json &error)
{
    if (const Json *message = jsonMember(error, "message")) {
        if (auto text = jsonAs<QString>(*message))
            return *text;
    }
    return QString::fromStdString(plainJson(error));
}

// The integer id of a reply; none for an event.
std::optional<std::int64_t> replyId(const Json &message)
{
    const Json *id = jsonMember(message, "id");
    if (message.contains("method") || !id)
        return std::nullopt;
    return jsonAs<std::int64_t>(*id);
}

} // namespace

AgentLine readAgentLine(const QByteArray &line)
{
    AgentLine read;
    Json message;
    try {
        message = parseJson(line, maxLineBytes);
    } catch (const ValidationFailure &) {
        return read;
    }
    if (!message.is_object())
        return read;
    const std::optional<std::int64_t> id = replyId(message);
    if (!id) {
        read.kind = AgentLine::Kind::Event;
        read.event = std::move(message);
        return read;
    }
    read.kind = AgentLine::Kind::Reply;
    read.id = *id;
    const Json *error = jsonMember(message, "error");
    if (error && !error->is_null()) {
        read.readable = error->is_object();
        if (read.readable)
            read.error = errorText(*error);
        return read;
    }
    const Json *result = jsonMember(message, "result");
    if (!result || result->is_null()) {
        read.readable = true;
        return read;
    }
    read.readable = result->is_object();
    if (read.readable)
        read.result = JsonObject(result->get_ref<const JsonObject &>());
    return read;
}

bool isAgentId(const QString &text)
{
    return !text.isEmpty() && text.size() <= agentIdLimit
           && std::none_of(text.begin(), text.end(), [](QChar each) { return each.category() == QChar::Other_Control; });
}

} // namespace brevanta
