/*
 * Runs inbox passes against table-driven relay replies and a local speech double, and judges them
 * by the POST requests the relay received. The fixture's constructor connects the link, points the
 * environment at the double and serves the audio, then answerDictations plays one route's replies,
 * valid and changed, through receiveDictations. Requests recorded earlier are drained before each
 * of those passes, so what is checked afterwards belongs to that pass. A separate test refuses a
 * claim and then runs a second pass on the same inbox.
 */
#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/network/transfer_inbox.h"
#include "tests/support/app/speech_service_double.h"
#include "tests/support/scoped_environment.h"

#include <QFile>

namespace brevanta::test {
namespace {

// The dictations other devices sent this computer, as a pass of its inbox answers them with its
// local speech service: each dictation is claimed and answered, also after one it cannot read or
// whose answer the relay garbled; a claim that fails ends the pass, and it ends free for the next one.
class DictationQueueReplyTest : public RelayReplyTest
{
protected:
    DictationQueueReplyTest()
    {
        link.setStateForTest({.connected = true});
        const QString token = qpath(data / "asr-token");
        QFile file(token);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write("asr-secret\n") > 0);
        file.close();
        // The inbox member is already built when this body runs, so these variables can reach it
        // only during a pass, not in its constructor.
        environment.set("KELVARO_ASR_TOKEN_FILE", token.toStdString());
        environment.set("KELVARO_ASR_URL", speech.base().toString().toStdString());
        speech.setRecognition(200, {{"text", "Привет"}});
        relay.route("GET", "/api/transfers/*/content",
                    [](const RelayRequest &) { return RelayReply::raw(200, "audio bytes", "application/octet-stream"); });
    }

    void answerDictations(const char *method, const char *route)
    {
        const RelayReplyRow &row = relayReplyRow(method, route);
        const bool queue = row.pattern == "/api/dictations";
        const bool claim = row.pattern.endsWith("/claim");
        // The changed reply answers every claim, so the second dictation is only tried.
        const QString second = QStringLiteral("POST /api/dictations/%1/%2")
                                   .arg(QString(39, u'a') + u'2', claim ? "claim" : "result");
        eachReply(row, [&](const ReplyVariant *variant) {
            // Each case starts connected, whatever the previous reply did to the link's state.
            link.setStateForTest({.connected = true});
            takeAsked();
            runTask(inbox.receiveDictations());
            EXPECT_FALSE(inbox.receivingDictations);
            EXPECT_FALSE(inbox.transcribing());
            const QStringList posted = takeAsked().filter(QStringLiteral("POST "));
            if (!variant) {
                // Two dictations, each with one claim and one result, make four posts.
                EXPECT_EQ(posted.size(), 4) << posted.join(u',').toStdString();
                EXPECT_TRUE(posted.contains(second));
            } else if (claim && !acceptedReply(variant->bytes)) {
                EXPECT_FALSE(posted.contains(second))
                    << "a failed claim ends the pass: " << posted.join(u',').toStdString();
            } else if (oneReadableChange(*variant) && (!queue || variant->path.starts_with("/items/0"))) {
                // For the queue route only changes under /items/0 count, because a change
                // elsewhere may touch the second dictation itself; for a claim or a result one
                // readable change is enough.
                EXPECT_TRUE(posted.contains(second))
                    << "the dictation after the changed one is answered: " << posted.join(u',').toStdString();
            }
        });
    }

    ScopedEnvironment environment;
    SpeechServiceDouble speech{"asr-secret"};
    TransferInbox inbox{link, [] {}};
};

TEST_F(DictationQueueReplyTest, TheDictations) { answerDictations("GET", "/api/dictations"); }
TEST_F(DictationQueueReplyTest, TheClaim) { answerDictations("POST", "/api/dictations/*/claim"); }
TEST_F(DictationQueueReplyTest, TheAnswer) { answerDictations("POST", "/api/dictations/*/result"); }

TEST_F(DictationQueueReplyTest, AClaimTakenElsewhereEndsThePassAndTheNextPassClaimsAgain)
{
    // The guard holds this flag by reference, so clearing it later lets claims fall through to the
    // ordinary routes without a new guard.
    bool taken = true;
    relay.guard([&taken](const QString &path, const RelayRequest &) -> std::optional<RelayReply> {
        if (!taken || !path.endsWith(QStringLiteral("/claim")))
            return std::nullopt;
        return RelayReply::raw(409, R"({"detail":"Диктовка уже принята"})", QByteArrayLiteral("application/json"));
    });
    const QString firstClaim = QStringLiteral("POST /api/dictations/%1/claim").arg(QString(39, u'a') + u'1');
    runTask(inbox.receiveDictations());
    EXPECT_FALSE(inbox.receivingDictations);
    EXPECT_FALSE(inbox.transcribing());
    // The single post shows that the refused dictation gets no result and the second one is not
    // even claimed.
    EXPECT_EQ(takeAsked().filter(QStringLiteral("POST ")), QStringList{firstClaim});

    taken = false;
    runTask(inbox.receiveDictations());
    // Four posts again mean that the dictation refused before is claimed anew and not skipped as
    // handled.
    EXPECT_EQ(takeAsked().filter(QStringLiteral("POST ")).size(), 4);
}

} // namespace
} // namespace brevanta::test
