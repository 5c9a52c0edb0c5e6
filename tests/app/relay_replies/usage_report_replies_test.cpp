#include "tests/app/relay_replies/usage_reply_fixture.h"

#include "app/common/json_members.h"
#include "app/studio/usage_page/usage_page_format.h"
#include "app/studio/usage_page/usage_page_model.h"
#include "local_relay/relay_access.h"

namespace brevanta::test {
namespace {

// The report of the usage page, shown again for each changed reply as "Показать" asks for it:
// the page and the rows of its table are read as the screen reads them, the page says in Russian
// when it has no report, and it offers a next page only at an offset past its own.
TEST_F(UsageReplyTest, TheReportOfTheUsagePage)
{
    const RelayReplyRow &row = relayReplyRow("GET", "/api/usage/report");
    syncOnce([&](UsageAccounting &usage) {
        ASSERT_TRUE(usage.canView());
        UsagePageModel model(usage);
        ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
        eachReply(row, [&](const ReplyVariant *variant) {
            // Back on the first page, as a change of the filters leaves it.
            model.setOperationFilter(QStringLiteral("all"));
            runTask(model.fetch());
            ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
            if (model.errorText()) {
                EXPECT_TRUE(inRussian(*model.errorText())) << model.errorText()->left(300).toStdString();
            }
            (void)model.tiles();
            (void)model.codexEntries();
            (void)model.accountRows();
            (void)model.categoryLines();
            (void)model.userChoices();
            (void)model.aiChoices();
            (void)model.aiCoverageLine();
            for (const Json &item : model.items())
                (void)usageTableRow(item);
            if (model.canGoForward()) {
                const std::optional<std::int64_t> next = jsonMemberAs<std::int64_t>(*model.report(), "next_offset");
                ASSERT_TRUE(next.has_value());
                EXPECT_GT(*next, model.offset()) << "a next page that is no further on";
            }
            // "Далее", pressed where the change is in the paging.
            const bool paging = !variant || variant->path.starts_with("/next_offset") || variant->path.starts_with("/has_more");
            if (paging && model.canGoForward()) {
                const std::int64_t next = *jsonMemberAs<std::int64_t>(*model.report(), "next_offset");
                model.nextPage();
                ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
                EXPECT_EQ(model.offset(), next);
                EXPECT_TRUE(inRussian(model.pageText()));
            }
            if (!variant) {
                EXPECT_EQ(model.errorText(), std::nullopt);
                EXPECT_EQ(model.offset(), 50);
                EXPECT_EQ(model.pageText(), QStringLiteral("Страница 2"));
                EXPECT_EQ(model.items().size(), 1u);
                EXPECT_EQ(model.accounts().size(), 1u);
            }
        });
    });
}

// The relay's own versions of an upload it refused as a conflict, fetched row by row: a row
// takes a version only when it is whole, and the row after one it cannot read still takes its own.
TEST_F(UsageReplyTest, TheReceiptsOfAConflictingUpload)
{
    relay.route("POST", "/api/usage/ingest", [](const RelayRequest &) {
        return relayRefusal(409, QStringLiteral("Записи расхода уже изменены"));
    });
    const std::string second = sha256Hex(QByteArray::number(2)).toStdString();
    // The second row's receipt is always the valid one.
    rewriteReplies([&second](const RelayReplyRow &row, const RelayRequest &request, QByteArray body) {
        if (row.pattern != "/api/usage/receipt/*")
            return body;
        const std::string id = request.captures.value(0).toStdString();
        if (id == second)
            body = QByteArray::fromStdString(row.valid.dump());
        return body.replace("@request@", QByteArray::fromStdString(id));
    });
    const RelayReplyRow &row = relayReplyRow("GET", "/api/usage/receipt/*");
    eachReply(row, [&](const ReplyVariant *variant) {
        syncOnce([&](UsageAccounting &usage) {
            for (const QString &key : usage.rowKeys()) {
                const Json *taken = usage.row(key);
                ASSERT_NE(taken, nullptr);
                EXPECT_TRUE(jsonMemberAs<QString>(*taken, "status").has_value()) << "a status that is no text";
                EXPECT_TRUE(jsonMemberAs<double>(*taken, "started_at").has_value()) << "a start that is no number";
                EXPECT_LE(jsonMemberAs<std::int64_t>(*taken, "_ack").value_or(0), jsonMemberAs<std::int64_t>(*taken, "revision").value_or(0));
            }
            EXPECT_EQ(acked(usage, 2), 3) << "the row after the changed receipt";
            if (!variant) {
                EXPECT_EQ(acked(usage, 1), 3);
            }
        });
    });
}

} // namespace
} // namespace brevanta::test
