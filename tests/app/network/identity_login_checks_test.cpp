/*
 * Feeds malformed, mismatched and unconfirmed data into the opening of sealed login results and
 * into the login flow, and checks which message refuses it and what is left behind. The first test
 * calls the decryption directly; the others run a flow against the fixture's relay, either from
 * its start or from a journal written beforehand. Besides the message they check traces: a
 * journal, an opened browser page, a step-up token, an acknowledgement. A refusal before the flow
 * is kept leaves no journal, while one during polling leaves the journal in place.
 */
#include "app/network/identity_result.h"

#include "tests/app/network/identity_login_fixture.h"
#include "tests/support/app/failure_message.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using test::failureMessage;
using test::flowId;
using test::IdentityLoginTest;
using test::RelayReply;
using test::RelayRequest;
using test::thrownBy;

const QString badResult = QStringLiteral("Некорректный результат входа");

// `plain` sealed under `key` for the flow, as the relay seals a result.
QString sealedForFlow(const QByteArray &key, const QByteArray &plain)
{
    // The nonce goes in front of the sealed bytes and the whole is encoded as one text. The flow
    // id is bound in as additional data, so opening needs the same id as well as the key.
    const QByteArray nonce = randomBytes(12);
    return base64UrlEncode(nonce + aesGcmSeal(key, nonce, plain, flowId.toUtf8()));
}

TEST(IdentityResultTest, AKeyOrSealedResultOfTheWrongSizeOrAResultThatIsNoObjectIsRefused)
{
    const QByteArray key = randomBytes(32);
    // 12 bytes of nonce and 16 of tag around the plaintext: 65,508 bytes of it fill the cap.
    const QByteArray filling = "{\"pad\":\"" + QByteArray(65508 - 10, 'x') + "\"}";
    // The large rows meet the limit exactly. The filling is 8 bytes before the x's, 65,498 x's and
    // 2 bytes after, 65,508 in all; nonce and tag bring it to 65,536, which opens. One trailing
    // space makes 65,537, and since JSON allows that space, only the size can be the reason for
    // refusal.
    const struct
    {
        const char *name;
        QString sealed;
        QByteArray key;
        // Empty: the result opens.
        QString failure;
    } cases[] = {
        {"key of 31 bytes", sealedForFlow(key, "{}"), key.first(31), badResult},
        {"key of 33 bytes", sealedForFlow(key, "{}"), key + "x", badResult},
        {"sealed result of 27 bytes", base64UrlEncode(randomBytes(27)), key, badResult},
        {"sealed result of 65,537 bytes", sealedForFlow(key, filling + " "), key, badResult},
        {"sealed result of 65,536 bytes", sealedForFlow(key, filling), key, {}},
        {"padded base64url", sealedForFlow(key, "{}") + "==", key, {}},
        {"a result that is no object", sealedForFlow(key, "[1]"), key, badResult},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Base64url of 32 bytes is 43 characters, which one `=` pads to 44, so the rows that open
        // also show that a padded key is read.
        EXPECT_EQ(failureMessage([&] { decryptIdentityResult(c.sealed, base64UrlEncode(c.key) + "=", flowId); }), c.failure);
    }
    // 28 bytes pass the size check: what fails then is the empty plaintext, not its size.
    const QString empty = failureMessage([&] { decryptIdentityResult(sealedForFlow(key, {}), base64UrlEncode(key), flowId); });
    // The wording of this failure is left open; it only has to differ from the message for a wrong
    // size or shape.
    EXPECT_FALSE(empty.isEmpty());
    EXPECT_NE(empty, badResult);
}

// A flow the relay opens without what polling and opening its result need is neither journaled nor shown.
TEST_F(IdentityLoginTest, AFlowReplyMissingAFieldOrOfTheWrongKindIsRefusedBeforeAnythingIsKept)
{
    const QString badFlow = QStringLiteral("Некорректный запрос входа");
    const struct
    {
        const char *name;
        // A null member is taken out of the reply.
        Json changes;
        // The message shows which check refused the reply: a missing browser page is reported as
        // an address that is not accepted, the other rows as a malformed flow.
        QString failure;
    } cases[] = {
        {"no flow id", {{"flow_id", nullptr}}, badFlow},
        // Its own browser page, so that only the form of the id is wrong.
        {"flow id in capitals",
         {{"flow_id", flowId.toUpper().toStdString()},
          {"browser_url", (relay.baseUrl().toString() + "api/auth/browser/" + flowId.toUpper()).toStdString()}},
         badFlow},
        {"no secret", {{"secret", nullptr}}, badFlow},
        {"a secret that is no text", {{"secret", 7}}, badFlow},
        {"no result key", {{"result_key", nullptr}}, badFlow},
        {"no expiry", {{"expires", nullptr}}, badFlow},
        {"an expiry that is no number", {{"expires", "soon"}}, badFlow},
        {"no browser address", {{"browser_url", nullptr}}, QStringLiteral("Недоверенный адрес входа")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row replaces the route with one holding its own copy of the changes, applied to an
        // otherwise good reply, so nothing but the named member can cause the refusal.
        relay.route("POST", "/api/auth/flows", [this, changes = c.changes](const RelayRequest &) {
            Json reply = flowReply();
            for (const auto &[key, value] : changes.items()) {
                // Null stands for absence here: `{"secret", nullptr}` sends a reply without a
                // secret, while `{"secret", 7}` sends one of the wrong type.
                if (value.is_null())
                    reply.erase(key);
                else
                    reply[key] = value;
            }
            return RelayReply::json(reply);
        });
        // The fake opener appends to this file, so a page opened in an earlier row would otherwise
        // be read as this row's.
        std::filesystem::remove(data / "opened");
        EXPECT_EQ(thrownBy(flow.start("google")).message, c.failure);
        EXPECT_FALSE(pathExists(flow.journal()));
        EXPECT_EQ(opened(), QString());
        // The same flow object starts every row, so a refusal must also give up its busy state.
        EXPECT_FALSE(flow.busy);
    }
    // Checked once after the loop, as the relay keeps its requests: no row got as far as polling.
    EXPECT_TRUE(requestsTo("/api/auth/flows/" + flowId + "/result").isEmpty());
}

TEST_F(IdentityLoginTest, ALinkOrReauthenticationTheResultDoesNotConfirmTakesNoStepUpAndSendsNoAck)
{
    // Added to every result below, so a step-up is on offer each time and its absence afterwards
    // comes from the refusal.
    const Json stepUp{{"step_up", "fresh-step-up"}, {"step_up_expires", 1'700'000'900.0}};
    const QString reauthRefused = QStringLiteral("Повторный вход не подтверждён");
    const QString linkRefused = QStringLiteral("Привязка входа не подтверждена");
    // A result needs both its own confirmation set to true and `device_authority_changed` stated
    // as false. Leaving the second member out is refused just like a true one.
    const struct
    {
        const char *name;
        const char *purpose;
        Json result;
        QString failure;
    } cases[] = {
        {"not reauthenticated", "reauth", {{"reauthenticated", false}, {"device_authority_changed", false}}, reauthRefused},
        {"reauthenticated, device authority changed", "reauth",
         {{"reauthenticated", true}, {"device_authority_changed", true}}, reauthRefused},
        {"reauthenticated, authority change not stated", "reauth", {{"reauthenticated", true}}, reauthRefused},
        {"not linked", "link", {{"linked", false}, {"device_authority_changed", false}}, linkRefused},
        {"linked, device authority changed", "link", {{"linked", true}, {"device_authority_changed", true}}, linkRefused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        result = c.result;
        // The fixture seals `result` when the poll is answered, so it has to be complete before
        // the flow resumes.
        result.update(stepUp);
        leaveJournal({{"purpose", c.purpose}});
        phases = {"complete"};
        EXPECT_EQ(thrownBy(flow.resume()).message, c.failure);
        EXPECT_FALSE(link.stepUpToken());
        ASSERT_TRUE(pathExists(flow.journal()));
        // This mark makes a later resume skip checking the result, so a refused one must not carry
        // it.
        EXPECT_FALSE(Json::parse(test::readText(flow.journal().toStdString())).contains("adopted"));
    }
    EXPECT_TRUE(requestsTo("/api/auth/flows/" + flowId + "/ack").isEmpty());
}

TEST_F(IdentityLoginTest, APollStopsAtAJournalOfAnotherRelayOrAReplyForAnotherFlow)
{
    const QString otherFlow = QStringLiteral("ffffffffffffffffffffffffffffffff");
    const struct
    {
        const char *name;
        Json journal;
        QString repliedFlow;
        QString failure;
        // Result requests made by the row: 0 when the journal itself is refused before the relay
        // is asked, 1 when the reply is what gives it away.
        int asked;
    } cases[] = {
        {"journal of another relay", {{"base", "https://127.0.0.2:1/kelvaro/"}}, flowId,
         QStringLiteral("Запрос входа принадлежит другой сети"), 0},
        {"reply for another flow", Json::object(), otherFlow, QStringLiteral("Изменилась привязка входа"), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Requests of earlier rows stay in the list, so the row is judged by the difference.
        const qsizetype before = requestsTo("/api/auth/flows/" + flowId + "/result").size();
        leaveJournal(c.journal);
        // Only the outer `flow_id` is rewritten. The result inside stays sealed for the real flow
        // and would open, so the refusal has to come from comparing the ids.
        relay.route("POST", "/api/auth/flows/*/result", [this, replied = c.repliedFlow](const RelayRequest &) {
            Json reply = Json::parse(nextResult().body.toStdString());
            reply["flow_id"] = replied;
            return RelayReply::json(reply);
        });
        phases = {"complete"};
        EXPECT_EQ(thrownBy(flow.resume()).message, c.failure);
        EXPECT_EQ(requestsTo("/api/auth/flows/" + flowId + "/result").size() - before, c.asked);
        // Neither mismatch ends the flow: its journal stays for a later attempt.
        EXPECT_TRUE(pathExists(flow.journal()));
        EXPECT_FALSE(flow.busy);
    }
    EXPECT_FALSE(link.signedIn());
    EXPECT_TRUE(requestsTo("/api/auth/flows/" + flowId + "/ack").isEmpty());
}

} // namespace
} // namespace brevanta
