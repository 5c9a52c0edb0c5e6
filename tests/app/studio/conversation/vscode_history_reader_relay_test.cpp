/*
 * Reads a chat of another computer through a fake relay and checks the requests made and the state
 * shown. RelayReader signs the link in and fills RelayHistoryRoutes with canned answers; a test
 * may change an answer before it calls open(), then waits until the model is settled. The source
 * comes from link.vscodeHistory(), so the reader model works over the link's own request code.
 */
#include "app/control/conversation_scrollback.h"
#include "app/studio/conversation/vscode_history_reader_model.h"
#include "tests/app/network/link_fixture.h"
#include "tests/support/app/relay_history_routes.h"
#include "tests/support/app/wait_until.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using test::waitUntil;

// The scrollback does not exist until an open succeeds, so it is tested for null before loading()
// is asked.
bool settled(const VscodeHistoryReaderModel &model)
{
    return !model.opening() && !model.polling() && model.scrollback() && !model.scrollback()->loading();
}

// A computer signed in to network "net-1", reading chat "t1" of computer "dev-2" through the relay.
class RelayReader : public test::LinkTest
{
protected:
    RelayReader()
    {
        link.setStateForTest({.token = QStringLiteral("tok"),
                              .deviceId = QStringLiteral("dev-1"),
                              .networkId = QStringLiteral("net-1"),
                              .signedIn = true,
                              .trusted = true});
        // The thread id resolves to conversation c0ffee, the id that the request paths checked
        // below must carry.
        routes.resolved = {{"thread_id", "t1"}, {"host_id", "dev-2"}, {"conversation_id", "c0ffee"}};
        routes.conversation = {{"conversation_id", "c0ffee"}, {"history_paging", "before-v1"}, {"history_total", 2},
                               {"history_state", "ready"}};
        // One page holds the whole history: total is 2 and has_more is false, so a single messages
        // request is enough.
        routes.messages = {{"conversation_id", "c0ffee"},
                           {"items", {{{"sequence", 1}, {"item_id", "a"}, {"role", "user"}, {"text", "вопрос"}},
                                      {{"sequence", 2}, {"item_id", "b"}, {"role", "assistant"}, {"text", "ответ"}}}},
                           {"total", 2},
                           {"has_more", false},
                           {"direction", "backward"},
                           {"next_before", 1}};
    }

    // The lambda keeps the fixture's this, so a model built from it must not outlive the test. No
    // continue callback is given.
    VscodeHistoryReaderModel::Input input()
    {
        return {Json{{"id", "t1"}, {"name", "Чат"}},
                [this](Json chat) { return link.vscodeHistory(std::move(chat), QStringLiteral("dev-2")); },
                {}};
    }

    test::RelayHistoryRoutes routes{relay};
};

TEST_F(RelayReader, ReadsTheStatusAndPendingPagesThroughTheRelay)
{
    VscodeHistoryReaderModel model(input(), clock);
    QCoro::Task<> opening = model.open();
    // Being settled does not prove that the page has arrived, so the number of entries is waited
    // for as well.
    ASSERT_TRUE(waitUntil([&] { return settled(model) && model.entries().size() == 2; }));

    EXPECT_EQ(model.statusLine(), QStringLiteral("Полная сохранённая переписка · 2 сообщения"));
    EXPECT_EQ(model.title(), QStringLiteral("Чат"));
    const auto pages = requestsTo(QStringLiteral("/api/conversations/c0ffee/messages"));
    ASSERT_EQ(pages.size(), 1);
    // The first page asks with before=0 and a limit of 40, and wants messages still pending
    // included.
    EXPECT_EQ(pages[0].query, QStringLiteral("before=0&limit=40&include_pending=1"));
    EXPECT_EQ(requestsTo(QStringLiteral("/api/vscode-history/c0ffee/load")).size(), 1);
    EXPECT_FALSE(model.errorLine());
}

TEST_F(RelayReader, AFailedLoadShowsTheRelaysError)
{
    // Replaced before open(), since opening sends the load request.
    routes.load = test::RelayReply::json({{"detail", "Компьютер недоступен"}}, 503);
    VscodeHistoryReaderModel model(input(), clock);
    QCoro::Task<> opening = model.open();
    ASSERT_TRUE(waitUntil([&] { return settled(model) && model.entries().size() == 2; }));

    EXPECT_EQ(model.errorLine(), QStringLiteral("Не удалось загрузить всю переписку: Компьютер недоступен"));
    // The failed load adds an error line but hides nothing: both messages and the relay's own
    // status are still there.
    EXPECT_EQ(model.status().value("history_state", ""), "ready");
}

} // namespace
} // namespace brevanta
