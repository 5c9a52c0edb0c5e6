#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/network/transfer_inbox.h"

namespace brevanta::test {
namespace {

// The files other devices sent this computer, as a pass of its inbox receives them: each file it
// can read arrives and its receipt goes out once, also after one it cannot read, a failure is
// told in Russian, and the pass ends free for the next one.
TEST_F(RelayReplyTest, TheTransfersSentToThisComputer)
{
    relay.route("GET", "/api/transfers/*/content",
                [](const RelayRequest &) { return RelayReply::raw(200, "file bytes", "application/octet-stream"); });
    relay.route("POST", "/api/transfers/*/receipt", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    TransferInbox inbox(link, [] {});
    const QString second = QStringLiteral("POST /api/transfers/%1/receipt").arg(QString(39, u'b') + u'2');
    eachReply(relayReplyRow("GET", "/api/transfers"), [&](const ReplyVariant *variant) {
        link.setStateForTest({.connected = true});
        takeAsked();
        runTask(inbox.receiveFiles());
        EXPECT_FALSE(inbox.receivingFiles);
        if (inbox.fileError) {
            EXPECT_TRUE(inRussian(*inbox.fileError)) << inbox.fileError->left(200).toStdString();
        }
        const QStringList posted = takeAsked().filter(QStringLiteral("POST "));
        if (!variant) {
            EXPECT_EQ(posted.size(), 2) << posted.join(u',').toStdString();
            EXPECT_FALSE(inbox.fileError);
        } else if (oneReadableChange(*variant) && variant->path.starts_with("/items/0")) {
            EXPECT_TRUE(posted.contains(second)) << "the file after the changed one arrives: " << posted.join(u',').toStdString();
        }
        EXPECT_LE(posted.count(second), 1) << "a file listed again is received once";
    });
}

} // namespace
} // namespace brevanta::test
