/*
 * Checks how speechMessages prepares a conversation for publishing: it keeps the newest messages
 * within a count and a byte limit, passes on selected metadata and marks the completed reply for
 * reading aloud. After the message list come the completed reply's text, its completion id and
 * whether the agent is idle. Sizes are measured on the JSON text that plainJson gives.
 */
#include "app/control/speech_messages.h"

#include "app/common/crypto.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

Json message(const std::string &role, const std::string &text)
{
    return Json{{"role", role}, {"text", text}};
}

TEST(SpeechMessagesTest, KeepsTheLastTwentyFiveWithTheirIdentitiesAndMetadata)
{
    JsonArray messages;
    // Even numbers are the user's and odd ones the assistant's. Keeping 25 of 30 drops m0 to m4,
    // so m5 comes first.
    for (int index = 0; index < 30; ++index)
        messages.push_back(message(index % 2 ? "assistant" : "user", "m" + std::to_string(index)));
    // native_turn_id is among the fields here but not in the published form below, where
    // speech_protocol is added.
    messages.back() = Json{{"role", "assistant"}, {"text", "m29"}, {"itemId", "i29"}, {"native_turn_id", "t"},
                           {"archive_item_id", "a29"}, {"phase", "final_answer"}, {"streaming", false}};
    // An empty itemId must be left out: this message is published[23], as 28 - 5 = 23, and is
    // compared with a bare role and text.
    messages[28]["itemId"] = "";

    const JsonArray published = speechMessages(messages, std::nullopt, std::nullopt, true);

    ASSERT_EQ(published.size(), 25u);
    EXPECT_EQ(published.front()["text"], "m5");
    EXPECT_EQ(published[23], message("user", "m28"));
    EXPECT_EQ(published[24], Json::parse(R"({"role":"assistant","text":"m29","itemId":"i29","archive_item_id":"a29",
                                            "phase":"final_answer","streaming":false,
                                            "speech_protocol":"reply-completion-v1"})"));
}

TEST(SpeechMessagesTest, MarksTheCompletedReplyForReadingAloudOnlyWhenIdle)
{
    const JsonArray messages{message("user", "Привет"), message("assistant", "Ответ"), message("user", "Ещё")};
    const Json speech{{"completion", "turn-1"}, {"sha256", resourceHash(QByteArray("Ответ"))}};

    // The reply is at index 1 with a user message after it, so it need not be the last message to
    // be marked.
    EXPECT_EQ(speechMessages(messages, QStringLiteral("Ответ"), QStringLiteral("turn-1"), true)[1]["speech"], speech);
    EXPECT_FALSE(speechMessages(messages, QStringLiteral("Ответ"), QStringLiteral("turn-1"), false)[1].contains("speech"));
    // Idle and with an id, but the completed text differs from the reply's, so there is no mark.
    EXPECT_FALSE(speechMessages(messages, QStringLiteral("Другой"), QStringLiteral("turn-1"), true)[1].contains("speech"));
}

TEST(SpeechMessagesTest, MarksNothingWithoutACompletionId)
{
    const JsonArray messages{message("user", "Привет"), message("assistant", "Ответ")};

    // The text matches and the agent is idle, so the missing id alone withholds the mark.
    EXPECT_FALSE(speechMessages(messages, QStringLiteral("Ответ"), std::nullopt, true)[1].contains("speech"));
}

TEST(SpeechMessagesTest, CutsFromTheFrontToSixMebibytesOfJson)
{
    // 2 << 20 is 2097152 bytes, or 2 MiB. Three such texts make 6 MiB before the JSON around them
    // is counted, so the oldest goes and two large messages and the short one remain.
    const std::string large(2 << 20, 'x');
    const JsonArray messages{message("user", large), message("user", large), message("user", large), message("user", "last")};

    const JsonArray published = speechMessages(messages, std::nullopt, std::nullopt, true);

    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published.back()["text"], "last");
    EXPECT_LE(plainJson(published).size(), speechMessageBytes);
}

TEST(SpeechMessagesTest, KeepsTheNewestMessageEvenWhenItAloneIsOverTheLimit)
{
    // The newest text alone fills the limit and its JSON goes over it. It is still published
    // whole, and the older message is dropped.
    const JsonArray messages{message("user", "older"), message("assistant", std::string(speechMessageBytes, 'x'))};

    const JsonArray published = speechMessages(messages, std::nullopt, std::nullopt, true);

    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["text"].get_ref<const std::string &>().size(), speechMessageBytes);
}

// The count is the brackets plus each message's JSON and one separator, and a total of exactly
// the limit still fits.
TEST(SpeechMessagesTest, KeepsAnOlderMessageUpToExactlyTheLimit)
{
    const Json newest = message("user", "last");
    // The older message is measured with an empty text, so the rest of the limit is the length its
    // text may have. Each x adds exactly one byte to the JSON.
    const std::size_t counted = 2 + plainJson(newest).size() + 1 + plainJson(message("user", "")).size() + 1;
    // With no extra byte the total equals the limit and both messages stay; with one more, only
    // the newest does.
    for (const auto &[extra, expectedSize] : {std::pair<std::size_t, std::size_t>{0, 2u}, {1, 1u}}) {
        const JsonArray messages{message("user", std::string(speechMessageBytes - counted + extra, 'x')), newest};

        const JsonArray published = speechMessages(messages, std::nullopt, std::nullopt, true);

        ASSERT_EQ(published.size(), expectedSize) << extra;
        EXPECT_EQ(published.back(), newest);
    }
}

} // namespace
} // namespace brevanta
