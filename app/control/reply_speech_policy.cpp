/*
 * Finds the last assistant reply in a conversation and decides whether it is a new one to speak.
 * The first active view of a scope only primes `observe`, which remembers the reply already there;
 * later views are judged by whether their completion id is remembered. `m_spoken` answers that
 * question and `m_spokenOrder` keeps the order for forgetting, so the two must change together.
 */
#include "app/control/reply_speech_policy.h"

#include "app/common/crypto.h"
#include "app/common/json_members.h"

#include <QRegularExpression>

namespace brevanta {

namespace {

const Json *lastAssistant(const Json &view)
{
    const Json *messages = jsonMember(view, "messages");
    if (!messages || !messages->is_array())
        return nullptr;
    // Stops at the last assistant entry even when it has no text, unlike
    // `lastAssistantMessageText`, so that an older reply is not taken for the newest.
    for (auto entry = messages->rbegin(); entry != messages->rend(); ++entry) {
        if (jsonMemberAs<QString>(*entry, "role") == QLatin1String("assistant"))
            return &*entry;
    }
    return nullptr;
}

// The completion id of a reply whose speech block is well formed and matches its text.
std::optional<QString> verifiedCompletion(const Json &entry)
{
    // The whole id has to match: "turn-7_a" passes, "turn 7" and an empty id do not.
    static const QRegularExpression completionPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9_-]{1,100}")));
    const std::optional<QString> text = jsonMemberAs<QString>(entry, "text");
    const Json *speech = jsonMember(entry, "speech");
    if (jsonMemberAs<QString>(entry, "speech_protocol") != QLatin1String("reply-completion-v1") || !text || !speech)
        return std::nullopt;
    const std::optional<QString> completion = jsonMemberAs<QString>(*speech, "completion");
    if (!completion || !completionPattern.match(*completion).hasMatch())
        return std::nullopt;
    // The digest is taken over the UTF-8 bytes of the text, so a text that differs from the marked
    // one in a single character gives no completion.
    if (jsonMemberAs<QString>(*speech, "sha256") != sha256Hex(text->toUtf8()))
        return std::nullopt;
    return completion;
}

} // namespace

std::optional<QString> lastAssistantText(const Json &view)
{
    const Json *messages = jsonMember(view, "messages");
    if (!messages || !messages->is_array())
        return std::nullopt;
    return lastAssistantMessageText(messages->get_ref<const JsonArray &>());
}

std::optional<QString> lastAssistantMessageText(const JsonArray &messages)
{
    for (auto entry = messages.rbegin(); entry != messages.rend(); ++entry) {
        const std::optional<QString> text = jsonMemberAs<QString>(*entry, "text");
        if (jsonMemberAs<QString>(*entry, "role") == QLatin1String("assistant") && text)
            return text;
    }
    return std::nullopt;
}

std::optional<QString> ReplySpeechPolicy::observe(const QString &scopeKey, const Json &view, bool active, bool autoRead)
{
    if (!active) {
        // Forgetting the scope means that the reply shown when reading becomes active again counts
        // as already there.
        reset();
        return std::nullopt;
    }
    const Json *entry = lastAssistant(view);
    const std::optional<QString> completion = entry ? verifiedCompletion(*entry) : std::nullopt;
    if (m_scope == scopeKey && m_primed) {
        const bool busy = jsonMemberAs<bool>(view, "busy") == true;
        // An id seen while busy is not remembered, so its reply can still be read from the first
        // view that is no longer busy.
        if (busy || !completion || m_spoken.contains(*completion))
            return std::nullopt;
        // Remembered without `autoRead` too, so that this reply does not come up as new in a later
        // view.
        remember(*completion);
        if (autoRead)
            return jsonMemberAs<QString>(*entry, "text");
        return std::nullopt;
    }
    reset();
    m_scope = scopeKey;
    m_primed = true;
    if (completion)
        remember(*completion);
    return std::nullopt;
}

void ReplySpeechPolicy::reset()
{
    m_scope.reset();
    m_spokenOrder.clear();
    m_spoken.clear();
    m_primed = false;
}

void ReplySpeechPolicy::remember(const QString &completion)
{
    // The id must not be remembered yet, as `observe` ensures. A second entry in the queue would
    // take the id out of the set while the queue still holds it.
    m_spokenOrder.push_back(completion);
    m_spoken.insert(completion);
    // With 1000 ids held, the 1001st goes in first and then the oldest leaves both containers.
    if (m_spokenOrder.size() > spokenLimit) {
        m_spoken.remove(m_spokenOrder.front());
        m_spokenOrder.pop_front();
    }
}

} // namespace brevanta
