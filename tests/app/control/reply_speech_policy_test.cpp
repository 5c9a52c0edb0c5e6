/*
 * Feeds ReplySpeechPolicy successive views of a conversation and checks which replies it hands
 * back for reading aloud. The policy keeps the current scope and the completion ids it has met
 * between observe calls, so the order of calls in a test matters. The first view of a scope sets
 * the starting point; after that a finished reply is returned once, provided its speech block
 * matches its text. The last test covers lastAssistantText, which needs no such state.
 */
#include "app/control/reply_speech_policy.h"

#include "app/common/crypto.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

// Builds a reply the policy accepts, with the digest of this very text. Tests get a refused one by
// spoiling a single field.
Json reply(const std::string &completion, const std::string &text)
{
    return Json{{"role", "assistant"}, {"text", text}, {"speech_protocol", "reply-completion-v1"},
                {"speech", {{"completion", completion}, {"sha256", resourceHash(QByteArray::fromStdString(text))}}}};
}

Json view(Json last, bool busy = false)
{
    return Json{{"busy", busy}, {"messages", Json::array({Json{{"role", "user"}, {"text", "Вопрос"}}, std::move(last)})}};
}

const QString speechScope = QStringLiteral("device/computer/project/thread");

TEST(ReplySpeechPolicyTest, ReadsOnlyRepliesCompletedAfterTheFirstView)
{
    ReplySpeechPolicy policy;
    // The two flags after the view say whether it is active and whether automatic reading is on.
    EXPECT_EQ(policy.observe(speechScope, view(reply("t1", "Старый ответ")), true, true), std::nullopt);
    EXPECT_EQ(policy.observe(speechScope, view(reply("t1", "Старый ответ")), true, true), std::nullopt);
    // A busy view must not mark t2 as met, or the finished view that follows would return nothing.
    EXPECT_EQ(policy.observe(speechScope, view(reply("t2", "Новый ответ"), true), true, true), std::nullopt);
    EXPECT_EQ(policy.observe(speechScope, view(reply("t2", "Новый ответ")), true, true), QStringLiteral("Новый ответ"));
    EXPECT_EQ(policy.observe(speechScope, view(reply("t2", "Новый ответ")), true, true), std::nullopt);
    // Without automatic reading the reply is still remembered, so it is not read later.
    EXPECT_EQ(policy.observe(speechScope, view(reply("t3", "Третий")), true, false), std::nullopt);
    EXPECT_EQ(policy.observe(speechScope, view(reply("t3", "Третий")), true, true), std::nullopt);
}

TEST(ReplySpeechPolicyTest, ANewScopeOrInactivityStartsOver)
{
    ReplySpeechPolicy policy;
    policy.observe(speechScope, view(reply("t1", "Ответ")), true, true);
    // t2 is a new id, but this is the first view under the other scope, so it is remembered and
    // not read.
    EXPECT_EQ(policy.observe(QStringLiteral("other"), view(reply("t2", "Другой")), true, true), std::nullopt);
    EXPECT_EQ(policy.scope(), QStringLiteral("other"));
    // Inactivity clears the scope, so t3 below counts as a first view again although the scope
    // string has not changed.
    EXPECT_EQ(policy.observe(QStringLiteral("other"), view(reply("t2", "Другой")), false, true), std::nullopt);
    EXPECT_EQ(policy.scope(), std::nullopt);
    EXPECT_EQ(policy.observe(QStringLiteral("other"), view(reply("t3", "Ещё")), true, true), std::nullopt);
}

TEST(ReplySpeechPolicyTest, IgnoresRepliesWhoseSpeechBlockDoesNotHold)
{
    // Each entry breaks one rule: a digest of another text, an id of 101 characters, a different
    // protocol, a slash in the id.
    Json wrongDigest = reply("t2", "Ответ");
    wrongDigest["speech"]["sha256"] = resourceHash(QByteArray("Другой"));
    Json longId = reply(std::string(101, 'a'), "Ответ");
    Json oldProtocol = reply("t2", "Ответ");
    oldProtocol["speech_protocol"] = "reply-completion-v0";
    Json badCharacters = reply("t/2", "Ответ");
    for (const Json &entry : {wrongDigest, longId, oldProtocol, badCharacters}) {
        ReplySpeechPolicy policy;
        // This first view holds no reply and uses up the first-view rule, so an empty result on
        // the next call is due to the entry itself.
        policy.observe(speechScope, view(Json{{"role", "user"}, {"text", "x"}}), true, true);
        EXPECT_EQ(policy.observe(speechScope, view(entry), true, true), std::nullopt) << entry.dump();
    }
    ReplySpeechPolicy policy;
    policy.observe(speechScope, view(Json{{"role", "user"}, {"text", "x"}}), true, true);
    // The other side of the length limit: an id of exactly 100 characters is accepted.
    EXPECT_EQ(policy.observe(speechScope, view(reply(std::string(100, 'a'), "Ответ")), true, true), QStringLiteral("Ответ"));
}

TEST(ReplySpeechPolicyTest, ForgetsTheOldestOfMoreThanAThousandReplies)
{
    ReplySpeechPolicy policy;
    // c0 is remembered as the first view. With c1 to c1000 that makes 1001 ids, one over the
    // thousand kept, so c0 is dropped.
    policy.observe(speechScope, view(reply("c0", "0")), true, true);
    for (int index = 1; index <= 1000; ++index)
        ASSERT_TRUE(policy.observe(speechScope, view(reply("c" + std::to_string(index), "x")), true, true));
    // c0 was forgotten and is read again; c1 is still remembered.
    EXPECT_EQ(policy.observe(speechScope, view(reply("c1", "1")), true, true), std::nullopt);
    // Accepting c0 adds an id and pushes out another old one, so c1 has to be checked before this.
    EXPECT_EQ(policy.observe(speechScope, view(reply("c0", "0")), true, true), QStringLiteral("0"));
}

TEST(ReplySpeechPolicyTest, FindsTheLastAssistantText)
{
    // The last message is the user's and the middle one has a null text, so the first is the one
    // to find.
    const Json messages{{"messages", Json::array({Json{{"role", "assistant"}, {"text", "первый"}},
                                                  Json{{"role", "assistant"}, {"text", nullptr}},
                                                  Json{{"role", "user"}, {"text", "вопрос"}}})}};
    EXPECT_EQ(lastAssistantText(messages), QStringLiteral("первый"));
    EXPECT_EQ(lastAssistantText(Json::object()), std::nullopt);
}

} // namespace
} // namespace brevanta
