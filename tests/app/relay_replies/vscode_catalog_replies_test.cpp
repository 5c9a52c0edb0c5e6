#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/common/json_members.h"
#include "app/studio/conversation/vscode_chat_list.h"

#include <QRegularExpression>

#include <algorithm>

namespace brevanta::test {
namespace {

// More pages than a chain of pages that add nothing may take.
constexpr int catalogPageLimit = 10;

// A chat's time as the chats page shows it: a date whose year has at most five digits (the year
// 9999 ends in the next one east of Greenwich).
const QRegularExpression shownTime(QRegularExpression::anchoredPattern(QStringLiteral("\\d{2}\\.\\d{2}\\.\\d{1,5} · \\d{2}:\\d{2}")));

// The catalogue of a computer's VS Code chats, paged from a relay that gives a new cursor with
// every page: the chain ends once a page adds no chat, and the chats read stay, the one after an
// unreadable one too; a chat's time shows as a date a calendar holds, or not at all.
TEST_F(RelayReplyTest, TheVscodeCatalogueEndsWhenAPageAddsNothingAndKeepsEveryReadableChat)
{
    int pages = 0;
    rewriteReplies([&pages](const RelayReplyRow &row, const RelayRequest &, QByteArray body) {
        if (row.pattern != "/api/vscode-history/catalog")
            return body;
        // Past the limit the relay stops answering pages, so that a chain without end still ends.
        if (++pages > catalogPageLimit)
            return QByteArrayLiteral("{}");
        Json page = Json::parse(body.toStdString(), nullptr, false);
        if (!page.is_object() || !page.contains("next_cursor") || !page.at("next_cursor").is_string())
            return body;
        page["next_cursor"] = page.at("next_cursor").get<std::string>() + "-" + std::to_string(pages);
        return QByteArray::fromStdString(page.dump());
    });
    const RelayReplyRow &row = relayReplyRow("GET", "/api/vscode-history/catalog");
    eachReply(row, [&](const ReplyVariant *variant) {
        pages = 0;
        JsonArray chats;
        const bool read = succeedsOrFailsInRussian([&] { chats = runTask(link.vscodeCatalog(QStringLiteral("dev2"))); });
        EXPECT_LE(pages, catalogPageLimit) << "the chain of pages that add nothing went on";
        const auto shown = [&chats](const char *id) {
            return std::any_of(chats.begin(), chats.end(), [id](const Json &chat) { return chat.value("id", Json()) == id; });
        };
        if (!variant) {
            EXPECT_TRUE(read);
            EXPECT_EQ(chats.size(), 2u) << "each chat once";
        }
        if (read && (!variant || (variant->path.starts_with("/items/0") && oneReadableChange(*variant)))) {
            EXPECT_TRUE(shown("t2")) << "the chat after the changed one stays";
        }
        for (const Json &chat : chats) {
            const QString time = chatTime(jsonMemberOrNull(chat, "updated_at"));
            EXPECT_TRUE(time.isEmpty() || shownTime.match(time).hasMatch()) << "a time no calendar shows: " << time.toStdString();
        }
    });
}

} // namespace
} // namespace brevanta::test
