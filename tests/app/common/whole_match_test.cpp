/*
 * Checks that matchesWhole() accepts a text only if the pattern covers all of it, and that
 * validators for ids and addresses in other modules keep the same rule. The first test sets it
 * against an ordinary "^...$" pattern; the second runs each validator on a good value with and
 * without a final line feed.
 */
#include "app/common/whole_match.h"

#include "app/course/progress.h"
#include "app/resources/device_resources.h"
#include "app/wake/remote_wake_controller.h"
#include "app/wake/wake_packet.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace brevanta {
namespace {

TEST(MatchesWhole, RefusesWhatAPatternWrittenWithADollarLetsThrough)
{
    const QString lineFed = QStringLiteral("0123456789abcdef\n");
    // In Qt's regular expressions "$" also matches just before a final line feed, so these 17
    // characters pass a pattern meant for 16.
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(lineFed).hasMatch())
        << "the shape this check exists for";
    EXPECT_FALSE(matchesWhole(lineFed, QStringLiteral("[0-9a-f]{16}")));
    EXPECT_FALSE(matchesWhole(QStringLiteral("x0123456789abcdef"), QStringLiteral("[0-9a-f]{16}")));
    EXPECT_TRUE(matchesWhole(QStringLiteral("0123456789abcdef"), QStringLiteral("[0-9a-f]{16}")));
    // The first alternative covers only "a"; the match must go on to the second to cover both
    // characters.
    EXPECT_TRUE(matchesWhole(QStringLiteral("ab"), QStringLiteral("a|ab")))
        << "an alternation is anchored as a whole";
}

// Ids and addresses that arrive from a relay, a peer or a file: each check takes the value and
// refuses it with a final line feed.
TEST(MatchesWhole, OutsideIdsRefuseAFinalLineFeed)
{
    const QString commandId = QStringLiteral("cmd_0123456789-abcdef");
    struct Case
    {
        const char *name;
        QString valid;
        std::function<bool(const QString &)> accepts;
    };
    const Case cases[] = {
        {"lesson id", QStringLiteral("L01"), isLessonId},
        {"device action id", commandId, DeviceResources::validCommandId},
        {"wake-before-send id", commandId, RemoteWakeController::validCommandId},
        {"IPv4 address", QStringLiteral("127.0.0.1"),
         [](const QString &text) { return wakeIpv4Number(text).has_value(); }},
        {"MAC address", QStringLiteral("00:11:22:33:44:55"),
         [](const QString &text) {
             // wakeMagicPacket() reports a bad address by throwing, which is turned into the yes
             // or no that the table needs.
             try {
                 wakeMagicPacket(text);
                 return true;
             } catch (const std::exception &) {
                 return false;
             }
         }},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        // The plain value must pass first, or the refusal below could have another cause.
        EXPECT_TRUE(item.accepts(item.valid));
        EXPECT_FALSE(item.accepts(item.valid + QLatin1Char('\n')));
    }
}

} // namespace
} // namespace brevanta
