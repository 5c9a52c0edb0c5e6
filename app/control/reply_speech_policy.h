#pragma once

#include "app/common/json.h"

#include <QSet>
#include <QString>

#include <deque>
#include <optional>

namespace brevanta {

// Decides, view after view of a computer's conversation, when a newly completed reply is read
// aloud on the remote control: only replies marked with a matching speech block, each once, and
// never the one already there when the conversation is first shown.
class ReplySpeechPolicy
{
public:
    // The most completion ids remembered; older ones are forgotten first.
    static constexpr std::size_t spokenLimit = 1000;

    // The text to read now, or nothing. `view` is the computer's status view with its
    // "messages" and "busy"; nothing is read while not `active` or without `autoRead`.
    std::optional<QString> observe(const QString &scopeKey, const Json &view, bool active, bool autoRead);
    // Forgets the watched conversation and what was read in it.
    void reset();

    const std::optional<QString> &scope() const { return m_scope; }

private:
    void remember(const QString &completion);

    std::optional<QString> m_scope;
    std::deque<QString> m_spokenOrder;
    QSet<QString> m_spoken;
    bool m_primed = false;
};

// The text of the last assistant message of a view's "messages" that has a text, or nothing.
std::optional<QString> lastAssistantText(const Json &view);
// The same among a conversation's messages: a blank text counts, a text that is not a string
// does not.
std::optional<QString> lastAssistantMessageText(const JsonArray &messages);

} // namespace brevanta
