/*
 * Pins down how the wake identifiers are built: mostly a fixed prefix plus the hex SHA-256 of the
 * compact JSON of their inputs, and for some the bare digest. The first test compares them with
 * digests of literal JSON texts, and the second checks that identifiers fit one shared form of
 * characters and length.
 */
#include "app/wake/wake_identifiers.h"

#include "app/common/crypto.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace brevanta {
namespace {

QString digestOf(const char *text)
{
    return sha256Hex(QByteArray(text));
}

TEST(WakeIdentifiers, AreDerivedFromTheDigestOfTheirExactJson)
{
    EXPECT_EQ(targetSlot("dev1"), "target-" + digestOf(R"("dev1")"));
    EXPECT_EQ(automaticRouteSlot("dev1"), "automatic-route-" + digestOf(R"("dev1")"));
    EXPECT_EQ(explicitWakeSlot("dev1"), "explicit-wake-" + digestOf(R"("dev1")"));
    EXPECT_EQ(frozenRequestSlot("command-0000000001"), "frozen-" + digestOf(R"("command-0000000001")"));
    // The chunk number stays outside the digest, so chunks of one payload differ only after the
    // last hyphen.
    EXPECT_EQ(payloadChunkSlot("cmd", "dg", 12), "payload-" + digestOf(R"(["cmd","dg"])") + "-12");
    // The index of a set-up request is a JSON integer, not a text.
    EXPECT_EQ(setupCommandId("setup-x", 0, "dev1", "power.inspect"),
              "setup-" + digestOf(R"(["setup-x",0,"dev1","power.inspect"])"));
    EXPECT_EQ(automaticRouteBinding("h", "k", 3, "cfg", Json::array({"eth0"}), "0.27.0+180"),
              digestOf(R"(["h","k",3,"cfg",["eth0"],"0.27.0+180"])"));
    EXPECT_EQ(savedRequestDigest(Json{{"b", 1}, {"a", 2}}), digestOf(R"({"b":1,"a":2})"));
    EXPECT_EQ(journalBinding("r", "d"), digestOf(R"(["r","d"])"));
    // Only the first 48 of the 64 hex digits are kept, which makes 53 characters with the prefix.
    EXPECT_EQ(wakeSignalId("r", "c"), "wake-" + digestOf(R"(["r","c"])").left(48));
    EXPECT_EQ(reservationCommandId("s", "r"), "reserve-" + digestOf(R"(["s","r"])"));
}

TEST(WakeIdentifiers, EveryOneFitsTheJournalSlotAndCommandIdForm)
{
    // The prefix automatic-route- takes 16 characters and its digest 64, so that slot is 80 long
    // and stays under the limit of 100.
    static const QRegularExpression slotForm(QStringLiteral("^[A-Za-z0-9_-]{16,100}$"));
    const QString host = QStringLiteral("a-device-id-of-some-length");
    const QString digest = savedRequestDigest(Json::object());
    const QString ids[] = {
        automaticRouteSlot(host), targetSlot(host), verifiedTargetsSlot(), explicitWakeSlot(host),
        pendingWakeTasksSlot(), frozenRequestSlot(host), payloadChunkSlot(host, digest, 999999),
        setupAttemptId(), setupCommandId(setupAttemptId(), 7, host, "power.configure"),
        wakeSignalId(digest, host), wakeTestId(), testPortId(), buttonWakeSignalId(),
        reservationCommandId(buttonWakeSignalId(), digest),
    };
    for (const QString &id : ids)
        EXPECT_TRUE(slotForm.match(id).hasMatch()) << id.toStdString();
    EXPECT_TRUE(wakeTestId().startsWith("wake-"));
    // Two calls must differ, so the value cannot be a digest of fixed input.
    EXPECT_NE(wakeTestId(), wakeTestId());
}

} // namespace
} // namespace brevanta
