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
    for (int index = 0; index < 30; ++index)
        messages.push_back(message(index % 2 ? "assistant" : "user", "m" + std::to_string(index)));
    messages.back() = Json{{"role", "assistant"}, {"text", "m29"}, {"itemId", "i29"}, {"native_turn_id", "t"},
                           {"archive_item_id", "a29"}, {"phase", "final_answer"}, {"streaming", false}};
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

    EXPECT_EQ(speechMessages(messages, QStringLiteral("Ответ"), QStringLiteral("turn-1"), true)[1]["speech"], speech);
    EXPECT_FALSE(speechMessages(messages, QStringLiteral("Ответ"), QStringLiteral("turn-1"), false)[1].contains("speech"));
    EXPECT_FALSE(speechMessages(messages, QStringLiteral("Другой"), QStringLiteral("turn-1"), true)[1].contains("speech"));
}

TEST(SpeechMessagesTest, CutsFromTheFrontToSixMebibytesOfJson)
{
    const std::string large(2 << 20, 'x');
    const JsonArray messages{message("user", large), message("user", large), message("user", large), message("user", "last")};

    const JsonArray published = speechMessages(messages, std::nullopt, std::nullopt, true);

    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published.back()["text"], "last");
    EXPECT_LE(plainJson(published).size(), speechMessageBytes);
}

} // namespace
} // namespace brevanta
