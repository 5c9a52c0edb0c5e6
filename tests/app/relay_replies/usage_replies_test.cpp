#include "tests/app/relay_replies/usage_reply_fixture.h"

namespace brevanta::test {
namespace {

// The usage page shows only when the relay plainly lets this account view it.
TEST_F(UsageReplyTest, TheAccessToTheUsagePage)
{
    const RelayReplyRow &row = relayReplyRow("GET", "/api/usage/access");
    eachReply(row, [&](const ReplyVariant *variant) {
        syncOnce([&](const UsageAccounting &usage) {
            const Json reply = variant ? Json::parse(variant->bytes, nullptr, false) : row.valid;
            EXPECT_EQ(usage.canView(), reply.is_object() && reply.value("can_view", Json()) == true);
        });
    });
}

// The relay's acknowledgements of an upload: a row is taken as acknowledged only up to its own
// revision, and the row after an acknowledgement it cannot read still is.
TEST_F(UsageReplyTest, TheAcknowledgedUpload)
{
    eachReply(relayReplyRow("POST", "/api/usage/ingest"), [&](const ReplyVariant *variant) {
        syncOnce([&](const UsageAccounting &usage) {
            EXPECT_LE(acked(usage, 1), 2);
            EXPECT_LE(acked(usage, 2), 2);
            if (!variant || (variant->path.starts_with("/acks/0") && oneReadableChange(*variant))) {
                EXPECT_EQ(acked(usage, 2), 2) << "the row after the changed acknowledgement";
            }
            if (!variant) {
                EXPECT_EQ(acked(usage, 1), 2);
            }
        });
    });
}

} // namespace
} // namespace brevanta::test
