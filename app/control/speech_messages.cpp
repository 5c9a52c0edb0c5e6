/*
 * Builds the bounded message list that a remote control reads. The newest entries are reduced to a
 * few known keys, the completed reply is marked, and the front is then cut by size. Marking comes
 * before measuring, so the bytes of the mark count toward the limit.
 */
#include "app/control/speech_messages.h"

#include "app/common/crypto.h"
#include "app/control/visible_messages.h"

namespace brevanta {

namespace {

Json publishedMessage(const Json &message)
{
    // An absent role or text is written as null, so both keys are present in each record.
    Json published{{"role", message.value("role", Json())}, {"text", message.value("text", Json())}};
    if (const Json *itemId = jsonMember(message, "itemId"); itemId && itemId->is_string() && !itemId->get_ref<const std::string &>().empty())
        published["itemId"] = *itemId;
    if (const Json *archiveId = jsonMember(message, "archive_item_id"); archiveId && archiveId->is_string())
        published["archive_item_id"] = *archiveId;
    if (published["role"] != "assistant")
        return published;
    // A streaming value that is not a boolean counts as absent. With no previous record passed,
    // false is published only beside a visible phase.
    const Json *streaming = jsonMember(message, "streaming");
    const std::optional<bool> streamingFlag = streaming && streaming->is_boolean() ? std::optional(streaming->get<bool>())
                                                                                   : std::nullopt;
    const Json metadata = publicMessageMetadata(message, nullptr, streamingFlag);
    for (const auto &[key, value] : metadata.items())
        published[key] = value;
    published["speech_protocol"] = "reply-completion-v1";
    return published;
}

// The newest assistant message whose text is the completed reply.
Json *replyMessage(JsonArray &published, const QString &replyText)
{
    const std::string text = replyText.toStdString();
    for (auto message = published.rbegin(); message != published.rend(); ++message) {
        if ((*message)["role"] == "assistant" && (*message)["text"] == text)
            return &*message;
    }
    return nullptr;
}

} // namespace

JsonArray speechMessages(const JsonArray &messages, const std::optional<QString> &replyText,
                         const std::optional<QString> &replyTurnId, bool idle)
{
    JsonArray published;
    // With 30 messages this starts at index 5. Entries that are not objects are skipped inside
    // that window and not replaced by older ones, so fewer than 25 may remain.
    const std::size_t first = messages.size() > speechMessageLimit ? messages.size() - speechMessageLimit : 0;
    for (std::size_t index = first; index < messages.size(); ++index) {
        if (messages[index].is_object())
            published.push_back(publishedMessage(messages[index]));
    }
    if (idle && replyText && replyTurnId) {
        if (Json *reply = replyMessage(published, *replyText)) {
            (*reply)["speech"] = Json{{"completion", Json(*replyTurnId)},
                                      {"sha256", resourceHash(replyText->toUtf8())}};
        }
    }
    // Counted from the newest: the brackets, then each message with its separator; the newest always stays.
    std::size_t total = 2;
    std::size_t kept = 0;
    for (auto message = published.crbegin(); message != published.crend(); ++message) {
        // Each message pays for a separator, one more than the array has: sizes 10 and 20 count as
        // 2 + 21 + 11 = 34, while the JSON takes 33.
        const std::size_t next = total + plainJson(*message).size() + 1;
        if (kept > 0 && next > speechMessageBytes)
            break;
        total = next;
        ++kept;
    }
    published.erase(published.begin(), published.end() - static_cast<std::ptrdiff_t>(kept));
    return published;
}

} // namespace brevanta
