#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/network/conversation_archive_sync.h"
#include "app/network/vscode_history_sync.h"

#include <chrono>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// A finished turn of two short answers, as the agent reads a thread.
Json finishedThread(const std::string &id)
{
    const Json items{{{"type", "agentMessage"}, {"id", id + "-1"}, {"text", "ответ"}},
                     {{"type", "agentMessage"}, {"id", id + "-2"}, {"text", "ещё ответ"}}};
    return Json{{"id", id}, {"turns", {{{"id", "u1"}, {"status", "completed"}, {"items", items}}}}};
}

// The conversation open in the studio mirrored to the relay: a pass whose reply the relay garbled
// leaves the conversation unrecorded, so the next pass sends it again; a reply that names the
// archived conversation records it, and the next pass sends nothing.
TEST_F(RelayReplyTest, TheArchivedConversation)
{
    const RelayReplyRow &row = relayReplyRow("POST", "/api/conversations/archive");
    const ConversationArchiveSync::Conversation conversation{"medium", "model", "p1", "u1|2", "scope", "t1", "Разговор"};
    eachReply(row, [&](const ReplyVariant *variant) {
        ConversationArchiveSync sync({link.relayCall(), [](QString id) -> QCoro::Task<Json> { co_return finishedThread(id.toStdString()); },
                                      [] {}, [](const QString &, const QString &, const QString &) { return true; }},
                                     clock);
        takeAsked();
        runTask(sync.tick(conversation));
        EXPECT_FALSE(sync.running());
        EXPECT_EQ(takeAsked(), QStringList{"POST /api/conversations/archive"});
        clock.advance(15s);
        runTask(sync.tick(conversation));
        const Json reply = variant ? Json::parse(variant->bytes, nullptr, false) : row.valid;
        const bool recorded = reply.is_object() && reply.contains("id") && reply.at("id").is_string();
        EXPECT_EQ(takeAsked().isEmpty(), recorded) << "a conversation is sent again until the relay names it archived";
    });
}

// This computer's VS Code chats mirrored to the relay in one pass: the catalogue, the work the
// relay asks for, and each conversation asked for begun, sent and finished. A conversation whose
// exchange fails is skipped and the next one is still sent; the pass ends free for the next one.
class VscodeUploadReplyTest : public RelayReplyTest
{
protected:
    void uploadThePass(const char *method, const char *route)
    {
        const RelayReplyRow &row = relayReplyRow(method, route);
        const QString secondFinish = QStringLiteral("POST /api/vscode-history/%1/finish").arg(QString(32, u'b'));
        const QString secondBegin = QStringLiteral("POST /api/vscode-history/%1/begin").arg(QString(32, u'b'));
        eachReply(row, [&](const ReplyVariant *variant) {
            JsonArray chats{Json{{"id", "t1"}, {"project_id", "p1"}, {"name", "Чат"}, {"updated_at", "2026-01-01"}},
                            Json{{"id", "t2"}, {"project_id", "p1"}, {"name", "Второй"}, {"updated_at", "2026-01-01"}}};
            int changes = 0;
            VscodeHistorySync sync({link.relayCall(), [] { return std::optional<QString>("scope"); },
                                    [&chats]() -> const JsonArray & { return chats; },
                                    [&chats](const Json &threadId, const Json &conversationId) {
                                        for (Json &chat : chats) {
                                            if (chat.value("id", Json()) == threadId)
                                                chat["conversation_id"] = conversationId;
                                        }
                                    },
                                    [](QString id) -> QCoro::Task<Json> { co_return finishedThread(id.toStdString()); }, [] {},
                                    []() -> QCoro::Task<> { co_return; }, [&changes] { ++changes; }},
                                   clock);
            takeAsked();
            runTask(sync.tick());
            EXPECT_FALSE(sync.running());
            EXPECT_EQ(changes, 1) << "every end of a pass lets the screens look again";
            const QStringList asked = takeAsked();
            if (!variant) {
                EXPECT_EQ(asked.size(), 8) << asked.join(u',').toStdString();
                EXPECT_TRUE(asked.contains(secondFinish));
                EXPECT_EQ(chats.back().value("conversation_id", Json()), std::string(32, 'b'));
            } else if (row.pattern == "/api/vscode-history/work" && oneReadableChange(*variant) && variant->path.starts_with("/items/0")) {
                EXPECT_TRUE(asked.contains(secondFinish)) << "the conversation after the changed one is sent: " << asked.join(u',').toStdString();
            } else if (row.pattern.startsWith("/api/vscode-history/*/")) {
                // The changed reply answers both conversations: the second is still tried.
                EXPECT_TRUE(asked.contains(secondBegin)) << "a failed conversation ends the pass: " << asked.join(u',').toStdString();
            }
            EXPECT_LE(asked.count(secondBegin), 1);
        });
    }
};

TEST_F(VscodeUploadReplyTest, TheCatalogue) { uploadThePass("POST", "/api/vscode-history/catalog"); }
TEST_F(VscodeUploadReplyTest, TheWork) { uploadThePass("GET", "/api/vscode-history/work"); }
TEST_F(VscodeUploadReplyTest, TheBegin) { uploadThePass("POST", "/api/vscode-history/*/begin"); }
TEST_F(VscodeUploadReplyTest, TheBatch) { uploadThePass("POST", "/api/vscode-history/*/batch"); }
TEST_F(VscodeUploadReplyTest, TheFinish) { uploadThePass("POST", "/api/vscode-history/*/finish"); }

} // namespace
} // namespace brevanta::test
