#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/control/conversation_scrollback.h"
#include "app/studio/conversation/vscode_history_reader_model.h"
#include "tests/support/app/wait_until.h"

namespace brevanta::test {
namespace {

// Another computer's VS Code chat opened in the reader as the person sees it: the chat resolved
// to its relay conversation, its status, its newest page of messages and the older ones scrolled
// to, and the load of the whole history. A reply that cannot be read shows a Russian error and
// nothing of it, and the reader settles.
class VscodeChatReplyTest : public RelayReplyTest
{
protected:
    void readTheChat(const char *method, const char *route)
    {
        eachReply(relayReplyRow(method, route), [&](const ReplyVariant *variant) {
            VscodeHistoryReaderModel model({Json{{"id", "t1"}, {"name", "Чат"}},
                                            [this](Json chat) { return link.vscodeHistory(std::move(chat), QStringLiteral("dev2")); },
                                            {}},
                                           clock);
            const auto settled = [&model] {
                return !model.opening() && !model.polling() && (!model.scrollback() || !model.scrollback()->loading());
            };
            QCoro::Task<> opening = model.open();
            ASSERT_TRUE(waitUntil(settled)) << "the reader settles";
            model.scrolled(0);
            ASSERT_TRUE(waitUntil(settled)) << "the reader settles after scrolling to the oldest";
            if (model.error()) {
                EXPECT_TRUE(inRussian(*model.error())) << model.error()->toStdString();
            }
            if (!variant) {
                EXPECT_FALSE(model.error().has_value());
                EXPECT_EQ(model.entries().size(), 2u);
            }
        });
    }
};

TEST_F(VscodeChatReplyTest, TheChatResolved) { readTheChat("GET", "/api/vscode-history/resolve"); }
TEST_F(VscodeChatReplyTest, TheConversationStatus) { readTheChat("GET", "/api/conversations/*"); }
TEST_F(VscodeChatReplyTest, TheMessagePages) { readTheChat("GET", "/api/conversations/*/messages"); }
TEST_F(VscodeChatReplyTest, TheWholeHistoryLoad) { readTheChat("POST", "/api/vscode-history/*/load"); }

} // namespace
} // namespace brevanta::test
