#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/network/auto_host_runtime.h"

namespace brevanta::test {
namespace {

// The relay's answer to the lease pulse: the lease is kept only whole, of the protocol, with an
// end after its start, and a pulse after any answer still goes out and is read.
TEST_F(RelayReplyTest, TheLeasePulseKeepsOnlyAWholeLease)
{
    eachReply(relayReplyRow("POST", "/api/auto-host/pulse"), [&](const ReplyVariant *variant) {
        runTask(link.autoHost().tick());
        const std::optional<JsonObject> &lease = link.autoHost().lastLease();
        if (!variant) {
            ASSERT_TRUE(lease.has_value());
        }
        if (!lease)
            return;
        const Json kept(*lease);
        EXPECT_EQ(jsonField<QString>(kept, "protocol").value, "auto-host-v1");
        EXPECT_GT(jsonField<std::int64_t>(kept, "epoch").value, 0);
        EXPECT_GT(jsonField<double>(kept, "lease_until").value, jsonField<double>(kept, "server_time").value);
        EXPECT_FALSE(jsonField<bool>(kept, "execution_enabled").value);
    });
}

} // namespace
} // namespace brevanta::test
