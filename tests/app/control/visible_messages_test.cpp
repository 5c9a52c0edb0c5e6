/*
 * Checks how the items of a thread's turns become messages to show, and how those messages are
 * identified. visibleMessageId hashes turn id, item type and item id; nativeMessageIdentity puts
 * that hash beside the turn id, and the two history readers give it as item_id.
 * terminalVisibleMessages takes the finished turns and pendingVisibleMessages the running ones.
 * publicMessageMetadata stands apart and picks the phase and streaming state to report. The
 * history tests build their threads from turn, userItem and agentItem.
 */
#include "app/control/visible_messages.h"

#include "app/common/failures.h"
#include "tests/support/app/failure_message.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

// The three values are Json and not strings, so that a null type can be told from an empty one;
// the two give different hashes.
struct IdentityCase
{
    const char *name;
    Json turnId;
    Json itemType;
    Json itemId;
    const char *identity;
};

// SHA-256 of the hashed bytes, computed apart: ["t1","agentMessage","i1"] is the 26 bytes named.
TEST(VisibleMessageIdTest, HashesThePlainCompactArrayOfTheThreeValues)
{
    // The cases pin the serialisation byte for byte, since any other escaping or spacing would
    // change the identity of the same message. An accented letter goes in as its UTF-8 bytes,
    // while a line feed is escaped.
    const IdentityCase cases[] = {
        {"ascii", "t1", "agentMessage", "i1", "5f2aaa814183dfabd61e4a6ea3fc15eb20e8bc9709013e0b715979aca4c12c0a"},
        {"utf-8 unescaped", "t\u00e9", "agentMessage", "i1", "4dd0231612af45a0c32febb0f4bd64dd17b13626f138628f367fc6ddcc1532f6"},
        {"line feed as \\n", "t\n1", "agentMessage", "i1", "3309e8937c206a4b4c728c705ee4da53bdf1906de9c86500430513cda0b2ae73"},
        {"empty type", "t1", "", "i1", "df44107d276377f098cee3697fd139870d842ab14658090de562fc54b9624e95"},
        {"type as JSON null", "t1", nullptr, "i1", "f1a8417c41733067936345ed035e5b162595fd7c5d55ac01344849be30d720fd"},
        {"<>& as themselves, control as \\u00xx", "t</a>&", "userMessage", "i\x1f",
         "c064d439b55c68203d8ea42cf97371eb8d2f8c868f023004069d17e545dbd220"},
    };
    for (const IdentityCase &entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(visibleMessageId(entry.turnId, entry.itemType, entry.itemId), QString::fromLatin1(entry.identity));
    }
}

TEST(NativeMessageIdentityTest, NeedsATextTurnIdAndItemIdAndATextType)
{
    // The archive id is the hash of the ascii case above, so both functions agree on one identity.
    EXPECT_EQ(nativeMessageIdentity("t1", "agentMessage", "i1"),
              Json({{"native_turn_id", "t1"},
                    {"archive_item_id", "5f2aaa814183dfabd61e4a6ea3fc15eb20e8bc9709013e0b715979aca4c12c0a"}}));
    // An empty type is still a text and is accepted, unlike an empty id.
    EXPECT_EQ(nativeMessageIdentity("t1", "", "i1").size(), 2u);
    // Each row spoils one value: an empty or null turn id, an empty or numeric item id, or a
    // numeric type. The result is an empty object, not an error.
    const Json unusable[][3] = {
        {"", "agentMessage", "i1"}, {"t1", "agentMessage", ""}, {nullptr, "agentMessage", "i1"},
        {"t1", 5, "i1"},           {"t1", "agentMessage", 7},
    };
    for (const auto &values : unusable) {
        SCOPED_TRACE(plainJson(Json::array({values[0], values[1], values[2]})));
        EXPECT_EQ(nativeMessageIdentity(values[0], values[1], values[2]), Json::object());
    }
}

TEST(PublicMessageMetadataTest, TakesTheVisiblePhaseAndReportsStreamingOnlyWhereItMeansSomething)
{
    const Json commentary{{"phase", "commentary"}};
    const Json streamed{{"streaming", true}};
    struct Case
    {
        const char *name;
        Json message;
        // Null when there is no held record; otherwise it points to one of the constants above,
        // which have to outlive the table.
        const Json *previous;
        // Without a value no streaming state was named, which is not the same as false.
        std::optional<bool> streaming;
        Json expected;
    };
    // A false streaming state is reported beside a phase or after a held record that streamed.
    // With neither, as in the third case, it is left out. The message's own phase comes before the
    // held one, and a phase that is not listed is dropped.
    const Case cases[] = {
        {"own phase, completed", {{"phase", "final_answer"}}, nullptr, false, {{"phase", "final_answer"}, {"streaming", false}}},
        {"phase of the held record", Json::object(), &commentary, true, {{"phase", "commentary"}, {"streaming", true}}},
        {"never streamed, no phase", Json::object(), nullptr, false, Json::object()},
        {"held record streamed", Json::object(), &streamed, false, {{"streaming", false}}},
        {"unlisted phase, no streaming named", {{"phase", "x"}}, nullptr, std::nullopt, Json::object()},
        {"own phase wins over the held one", {{"phase", "partial_answer"}}, &commentary, std::nullopt, {{"phase", "partial_answer"}}},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(publicMessageMetadata(entry.message, entry.previous, entry.streaming), entry.expected);
    }
}

// A null status leaves the key out, and the readers take such a turn as still running.
Json turn(Json id, Json status, Json items)
{
    Json result{{"id", std::move(id)}, {"items", std::move(items)}};
    if (!status.is_null())
        result["status"] = std::move(status);
    return result;
}

// The content is free-form Json, so that a test can also pass something that is not a list.
Json userItem(const char *id, Json content)
{
    return {{"type", "userMessage"}, {"id", id}, {"content", std::move(content)}};
}

// A null phase leaves the key out. Both readers show an agent message without a phase.
Json agentItem(const char *id, const char *text, Json phase = nullptr)
{
    Json item{{"type", "agentMessage"}, {"id", id}, {"text", text}};
    if (!phase.is_null())
        item["phase"] = std::move(phase);
    return item;
}

TEST(VisibleHistoryTest, FinishedAndRunningTurnsGoToTheirOwnReader)
{
    // t1 and t2 are finished; t3, without a status, and t4 are running. The item id a1 occurs in
    // both t1 and t2, but the turn id is part of the hash, so both are kept. The analysis phase
    // and the reasoning item are not shown, and t4 adds nothing because its message holds just an
    // image.
    const Json thread{{"turns",
                       {turn("t1", "completed",
                             {userItem("u1", {{{"type", "text"}, {"text", "a"}}, {{"type", "image"}, {"url", "x"}}, {{"type", "text"}, {"text", "b"}}}),
                              agentItem("a1", "ответ", "commentary"), agentItem("a2", "анализ", "analysis"),
                              Json{{"type", "reasoning"}, {"id", "r1"}, {"text", "думаю"}}}),
                        turn("t2", "interrupted", {agentItem("a1", "снова")}),
                        turn("t3", nullptr, {agentItem("a3", "черновик", "commentary"), agentItem("a4", "без фазы")}),
                        turn("t4", "inProgress", {userItem("u2", {{{"type", "image"}, {"url", "y"}}})})}}};

    // The two text parts are joined by a line feed and the image between them leaves no trace. The
    // finished reader omits the phase even though a1 has one, while the pending reader passes it
    // on where present.
    EXPECT_EQ(terminalVisibleMessages(thread),
              JsonArray({{{"item_id", visibleMessageId("t1", "userMessage", "u1")}, {"role", "user"}, {"text", "a\nb"}},
                         {{"item_id", visibleMessageId("t1", "agentMessage", "a1")}, {"role", "assistant"}, {"text", "ответ"}},
                         {{"item_id", visibleMessageId("t2", "agentMessage", "a1")}, {"role", "assistant"}, {"text", "снова"}}}));
    EXPECT_EQ(pendingVisibleMessages(thread),
              JsonArray({{{"item_id", visibleMessageId("t3", "agentMessage", "a3")},
                          {"role", "assistant"},
                          {"text", "черновик"},
                          {"phase", "commentary"}},
                         {{"item_id", visibleMessageId("t3", "agentMessage", "a4")}, {"role", "assistant"}, {"text", "без фазы"}}}));
}

TEST(VisibleHistoryTest, TheFirstItemOfAnIdentityWinsAndTextsStayAsStored)
{
    // The first a1 has a number for its text and is not shown, yet it still claims the identity,
    // so the well-formed a1 after it is dropped too. An empty id is accepted and hashed as it is,
    // the item without an id that follows it does not appear, and neither does the empty text of
    // a2.
    const Json thread{{"turns",
                       {turn("t1", "completed",
                             {Json{{"type", "agentMessage"}, {"id", "a1"}, {"text", 5}}, agentItem("a1", " второй "),
                              agentItem("", "пустой id"), Json{{"type", "agentMessage"}, {"text", "без id"}}, agentItem("a2", "")})}}};
    EXPECT_EQ(terminalVisibleMessages(thread),
              JsonArray({{{"item_id", visibleMessageId("t1", "agentMessage", "")}, {"role", "assistant"}, {"text", "пустой id"}}}));
}

TEST(VisibleHistoryTest, MissingTurnsReadAsNoneAndMalformedListsFail)
{
    // Absent turns, null turns and a turn with null items all read as empty in both readers.
    for (const Json &thread : {Json::object(), Json{{"turns", nullptr}}, Json{{"turns", {turn("t1", "completed", nullptr)}}}}) {
        EXPECT_TRUE(terminalVisibleMessages(thread).empty());
        EXPECT_TRUE(pendingVisibleMessages(thread).empty());
    }
    // A string stands where a list belongs, once at each level: the turns, a turn's items and a
    // user message's content.
    const Json malformed[] = {
        Json{{"turns", "нет"}},
        Json{{"turns", {turn("t1", "completed", "нет")}}},
        Json{{"turns", {turn("t1", "completed", {userItem("u1", "нет")})}}},
    };
    for (const Json &thread : malformed) {
        SCOPED_TRACE(plainJson(thread));
        EXPECT_THROW(terminalVisibleMessages(thread), ValidationFailure);
    }
}

TEST(VisibleHistoryTest, ARunningTurnWithoutAnIdFailsOnlyThePendingReader)
{
    // The finished reader passes over the running turn without needing its id. The pending reader
    // fails on the empty id, although that turn has no items.
    const Json thread{{"turns", {turn("t1", "completed", {agentItem("a1", "готово")}), turn("", "inProgress", Json::array())}}};
    EXPECT_EQ(terminalVisibleMessages(thread).size(), 1u);
    EXPECT_EQ(test::failureMessage([&] { pendingVisibleMessages(thread); }), QStringLiteral("Нет стабильного ID шага истории"));
    // A failed turn counts as finished, so here it is the finished reader that needs the missing
    // id, again with no items to name.
    const Json unnamed{{"turns", {Json{{"status", "failed"}, {"items", Json::array()}}}}};
    EXPECT_EQ(test::failureMessage([&] { terminalVisibleMessages(unnamed); }), QStringLiteral("Нет стабильного ID шага истории"));
}

} // namespace
} // namespace brevanta
