/*
 * Feeds the session recovery altered relay replies, altered broker replies and altered journals,
 * and checks that it stops with the right message. Most tests walk a table: a row installs its
 * edit, runs an adopt that should fail, then compares the message, the endpoints asked and the
 * journal phase left behind. The relay hooks, the signer and the files in the profile outlive a
 * row, so tables that need a fresh start call resetRow first. The rest cover two adopts at once
 * and the reuse of a completed restore.
 */
#include "tests/app/network/session_recovery_fixture.h"

#include "app/common/base64.h"

#include <functional>

namespace brevanta {
namespace {

using test::loginFor;
using test::recoveryFreshToken;
using test::runTask;
using test::SessionRecoveryTest;

using RecoveryEdit = std::function<void(Json &)>;

// Changes the body the broker signed in its session.proof reply, as a broker signing another context would.
RecoveryEdit signedBody(const RecoveryEdit &edit)
{
    // The body travels as base64 of JSON text, so it is decoded, edited and encoded again. The
    // other members of the proof stay as the broker made them, which leaves the body as the one
    // difference.
    return [edit](Json &reply) {
        Json body = Json::parse(base64Decode(QString::fromStdString(reply["proof"]["body"])).toStdString());
        edit(body);
        reply["proof"]["body"] = base64Encode(QByteArray::fromStdString(body.dump())).toStdString();
    };
}

class SessionRecoveryChecksTest : public SessionRecoveryTest
{
protected:
    // Puts the relay and the profile back as the fixture made them, for the next row of a table.
    void resetRow(const QString &loginDevice)
    {
        // All three files must go: a journal would make the next row resume, and a completed
        // record would let it reuse an earlier restore.
        std::filesystem::remove(recovery.journal().toStdString());
        std::filesystem::remove((profile + "/network-session.json").toStdString());
        std::filesystem::remove(recovery.completed().toStdString());
        installations.editCurrent = nullptr;
        installations.editRestore = nullptr;
        installations.losing.clear();
        installations.logins.clear();
        // The device chosen here steers the row: dev1 is the broker's own device and leads to a
        // bind, dev9 is a foreign one and leads to a restore.
        installations.logins[recoveryFreshToken] = {loginDevice};
        // Drops the wrapper that editBroker may have put around the signer in the previous row.
        signer = linuxSessionSigner(security);
        // Called for its side effect: it moves past the requests already logged, so the next call
        // lists those of this row alone.
        asked();
    }

    // An empty result means that no journal exists, which lets a table state "no journal" and a
    // phase in one column.
    QString phase() const { return pathExists(recovery.journal()) ? QString::fromStdString(journal().at("phase")) : QString(); }

    // The broker's replies to `op` pass through `edit` before the recovery sees them.
    void editBroker(const std::string &op, const RecoveryEdit &edit)
    {
        // Wraps a newly made signer and not the current one, so a second call replaces the first
        // edit instead of stacking on it.
        signer = [real = linuxSessionSigner(security), op, edit](Json request) -> QCoro::Task<Json> {
            // Read before the request is moved into the real signer; afterwards its members can no
            // longer be relied on.
            const bool edited = request.at("op") == op;
            QCoro::Task<Json> asking = real(std::move(request));
            Json reply = co_await std::move(asking);
            if (edited)
                edit(reply);
            co_return reply;
        };
    }
};

// The relay's word on the key is tested at three moments: before a bind, when a mismatch leaves no
// journal; right after it, when the journal stays at sent; and on resuming a bind whose reply was
// lost.
TEST_F(SessionRecoveryChecksTest, ABindHoldsOnlyWhatTheRelayConfirmsForTheBrokersKey)
{
    const QString mismatch = QStringLiteral("Ключ установки не совпадает. Требуется проверка владельцем");
    const QString freshNotConfirmed = QStringLiteral("Не подтверждён ключ установки");
    const QString resumedNotConfirmed = QStringLiteral("Привязка ключа не подтверждена. Журнал сохранён для проверки");
    // Edits only what `current` says once the key is bound.
    const auto once = [](RecoveryEdit edit) {
        // A fresh login is not bound yet, so the first reply passes unchanged and the bind goes
        // ahead; the confirming reply says bound and gets the edit.
        return [edit](Json &r) {
            if (r.at("bound") == true)
                edit(r);
        };
    };
    const struct
    {
        const char *name;
        RecoveryEdit current;
        // The bind's reply is lost, so that the next attempt resumes it.
        bool resumed;
        QString failure;
        // Empty where no journal may remain, otherwise the phase it must still hold after the
        // failure.
        QString phaseLeft;
    } cases[] = {
        {"before: another device", [](Json &r) { r["device_id"] = "dev2"; }, false, mismatch, {}},
        {"before: another network", [](Json &r) { r["network_id"] = "net2"; }, false, mismatch, {}},
        {"before: bound to another key",
         [](Json &r) {
             r["bound"] = true;
             r["public_key"] = "AAAA";
         },
         false, mismatch, {}},
        {"after: another key", once([](Json &r) { r["public_key"] = "AAAA"; }), false, freshNotConfirmed, "sent"},
        {"after: another network", once([](Json &r) { r["network_id"] = "net2"; }), false, freshNotConfirmed, "sent"},
        {"after: another device", once([](Json &r) { r["device_id"] = "dev2"; }), false, freshNotConfirmed, "sent"},
        {"after: not bound", once([](Json &r) { r["bound"] = false; }), false, freshNotConfirmed, "sent"},
        {"resumed: not bound", [](Json &r) { r["bound"] = false; }, true, resumedNotConfirmed, "sent"},
        {"resumed: another key", [](Json &r) { r["public_key"] = "AAAA"; }, true, resumedNotConfirmed, "sent"},
        {"resumed: another network", [](Json &r) { r["network_id"] = "net2"; }, true, resumedNotConfirmed, "sent"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRow("dev1");
        if (c.resumed) {
            // The first attempt sends the bind but misses its answer, which leaves a journal at
            // sent for the attempt under test.
            installations.losing.insert("bind");
            EXPECT_EQ(adoptFailure(loginFor("dev1")), QStringLiteral("Сервер недоступен"));
            installations.losing.clear();
            asked();
        }
        // Installed after the lost bind, so that the edit touches only the attempt whose failure
        // is checked below.
        installations.editCurrent = c.current;
        EXPECT_EQ(adoptFailure(loginFor("dev1")), c.failure);
        EXPECT_EQ(phase(), c.phaseLeft);
        // Whether this attempt sent a bind follows from the row: a "before" row has no phase left
        // and expects none, an "after" row expects one, and a "resumed" row expects none because
        // the journal already says sent.
        EXPECT_EQ(asked().contains(QStringLiteral("bind fresh")), !c.resumed && !c.phaseLeft.isEmpty());
        // A failed adopt must release the busy state too, or later logins would be refused.
        EXPECT_FALSE(recovery.busy());
    }
}

// A result that does not belong to the journal's request must be neither stored nor acknowledged.
// The journal stays at sent, so that the following attempt fetches the same result instead of
// starting another restore.
TEST_F(SessionRecoveryChecksTest, ARestoreResultNotForThisJournalIsNeverOpened)
{
    const struct
    {
        const char *name;
        RecoveryEdit reply;
    } cases[] = {
        {"another target", [](Json &r) { r["target"] = "dev2"; }},
        {"another request", [](Json &r) { r["request_hash"] = std::string(64, '0'); }},
        {"another result key", [](Json &r) { r["key_hash"] = std::string(64, '0'); }},
        {"no sealed result", [](Json &r) { r.erase("encrypted_result"); }},
        {"sealed result not text", [](Json &r) { r["encrypted_result"] = 7; }},
    };
    const QString failure = QStringLiteral("Результат восстановления требует проверки");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRow("dev9");
        installations.editRestore = c.reply;
        EXPECT_EQ(adoptFailure(loginFor("dev9")), failure);
        // The edit touches the restore's reply, so both requests have gone out before the mismatch
        // shows.
        EXPECT_EQ(asked(), (QStringList{"challenge fresh", "restore fresh"}));
        // The next attempt asks for the result, which the relay keeps as it answered.
        EXPECT_EQ(adoptFailure(loginFor("dev9")), failure);
        EXPECT_EQ(asked(), QStringList{"result fresh"});
        EXPECT_EQ(phase(), "sent");
        EXPECT_FALSE(pathExists(profile + "/network-session.json"));
        EXPECT_FALSE(pathExists(recovery.completed()));
    }
    // resetRow leaves this counter alone, so one check after the loop covers the rows together.
    EXPECT_EQ(installations.acks, 0);
}

// A status reply that does not fit stops the login before the relay is asked anything. A proof
// that does not fit stops it after the challenge, and nothing is sent that would use the proof.
TEST_F(SessionRecoveryChecksTest, TheBrokerMustSpeakTheSessionProtocolAndSignWithItsOwnKey)
{
    const QString outdated = QStringLiteral("Служба безопасности требует обновления. Ключ и прежняя привязка сохранены");
    const QString notSigned = QStringLiteral("Не удалось подтвердить ключ установки");
    const struct
    {
        const char *name;
        std::string op;
        RecoveryEdit reply;
        QString failure;
        // The endpoints reached before the refusal; empty for the rows that spoil the status
        // reply.
        QStringList asked;
    } cases[] = {
        {"session protocol 2", "status", [](Json &r) { r["session_protocol"] = 2; }, outdated, {}},
        {"no device", "status", [](Json &r) { r.erase("device"); }, outdated, {}},
        {"no device key", "status", [](Json &r) { r["device_key"] = Json(); }, outdated, {}},
        {"proof refused", "session.proof", [](Json &r) { r["allowed"] = false; }, notSigned, {"challenge fresh"}},
        {"proof under another key", "session.proof", [](Json &r) { r["public_key"] = "AAAA"; }, notSigned,
         {"challenge fresh"}},
        {"proof not an object", "session.proof", [](Json &r) { r["proof"] = "signed"; }, notSigned, {"challenge fresh"}},
        {"networks that are no list", "status", [](Json &r) { r["networks"] = "net1"; },
         QStringLiteral("Для другого аккаунта нужен отдельный профиль. Ключи не перенесены"), {}},
        // As many members as the context, one of them another.
        {"signed body without the nonce", "session.proof", signedBody([](Json &body) {
             body["other"] = body.at("nonce");
             body.erase("nonce");
         }),
         QStringLiteral("Подписан другой контекст"), {"challenge fresh"}},
        {"signed body with another nonce", "session.proof", signedBody([](Json &body) { body["nonce"] = "AAAA"; }),
         QStringLiteral("Подписан другой контекст"), {"challenge fresh"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRow("dev9");
        editBroker(c.op, c.reply);
        EXPECT_EQ(adoptFailure(loginFor("dev9")), c.failure);
        EXPECT_EQ(asked(), c.asked);
        // With no request made there is no journal either. Otherwise it is still at challenge,
        // from where the next attempt asks for a new challenge.
        EXPECT_EQ(phase(), c.asked.isEmpty() ? QString() : QStringLiteral("challenge"));
    }
}

TEST_F(SessionRecoveryChecksTest, AJournalItCannotReadOrWhosePurposeItDoesNotKnowStopsTheLogin)
{
    // A lost challenge is the means of getting a real journal: the attempt fails but leaves its
    // journal behind.
    installations.losing.insert("challenge");
    EXPECT_EQ(adoptFailure(loginFor("dev9")), QStringLiteral("Сервер недоступен"));
    installations.losing.clear();
    // Kept as raw bytes, so that each row can start from the same journal again.
    const QByteArray left = readFile(recovery.journal());
    // An array is valid JSON, so this shows that a journal must also be an object.
    writePrivateFile(recovery.journal(), "[]", QStringLiteral(".test"));
    EXPECT_EQ(adoptFailure(loginFor("dev9")), QStringLiteral("Журнал сессии повреждён"));
    writePrivateFile(recovery.journal(), left, QStringLiteral(".test"));
    const qsizetype plain = qsizetype(journal().dump().size());
    const auto padded = [plain](qsizetype size) {
        // The new member costs 9 bytes besides its text: a comma, "pad" in quotes, a colon and the
        // two quotes of the value. With a plain size of 500, a target of 65536 takes 65027
        // letters.
        return [plain, size](Json &stored) { stored["pad"] = std::string(std::size_t(size - plain - 9), 'x'); };
    };
    const struct
    {
        const char *name;
        RecoveryEdit journal;
        // Empty for the row that must succeed. The two sizes sit on either side of the limit:
        // 65536 bytes are still read, one more is refused.
        QString failure;
    } cases[] = {
        {"unknown purpose", [](Json &stored) { stored["purpose"] = "adopt"; }, QStringLiteral("Журнал входа требует проверки")},
        {"65,537 bytes", padded(65537), QStringLiteral("Журнал сессии повреждён")},
        // Last: it completes the restore.
        {"65,536 bytes", padded(65536), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writePrivateFile(recovery.journal(), left, QStringLiteral(".test"));
        rewriteJournal(c.journal);
        asked();
        EXPECT_EQ(adoptFailure(loginFor("dev9")), c.failure);
        // A refused journal stops the login before any request and stays on disk; the accepted one
        // leads to requests and is removed at the end.
        EXPECT_EQ(asked().isEmpty(), !c.failure.isEmpty());
        EXPECT_EQ(pathExists(recovery.journal()), !c.failure.isEmpty());
    }
}

TEST_F(SessionRecoveryChecksTest, ASecondAdoptWhileOneRunsIsRefusedAndTheFirstFinishes)
{
    // A QCoro task runs at once up to its first suspension, so the recovery is already busy when
    // this call returns, before the event loop has turned.
    QCoro::Task<Json> first = recovery.adopt(relay.baseUrl(), loginFor("dev9"), sessionHttpCall(relay.baseUrl(), clock));
    ASSERT_TRUE(recovery.busy());
    EXPECT_EQ(adoptFailure(loginFor("dev9")), QStringLiteral("Восстановление сессии уже выполняется"));
    EXPECT_EQ(runTask(std::move(first)).at("token"), "restored-token-abcdefghijkl");
    // The refused second call must not have started a restore of its own.
    EXPECT_EQ(installations.restores, 1);
    EXPECT_FALSE(recovery.busy());
}

TEST_F(SessionRecoveryChecksTest, ACompletedRestoreIsReturnedAgainOnlyWhileTheRelayStillConfirmsIt)
{
    // Completes one restore, whose files the rows below share. Calling resetRow between them would
    // delete the record and start a new exchange.
    adopt(loginFor("dev9"));
    const struct
    {
        const char *name;
        RecoveryEdit current;
    } cases[] = {
        {"not bound", [](Json &r) { r["bound"] = false; }},
        {"another key", [](Json &r) { r["public_key"] = "AAAA"; }},
        {"another device", [](Json &r) { r["device_id"] = "dev2"; }},
        {"another network", [](Json &r) { r["network_id"] = "net2"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        installations.editCurrent = c.current;
        asked();
        EXPECT_EQ(adoptFailure(loginFor("dev9")), QStringLiteral("Сохранённая установка больше не подтверждена"));
        // The check bears the restored token, not the fresh one, and a refusal does not fall back
        // to another challenge.
        EXPECT_EQ(asked(), QStringList{"current resto"});
    }
    EXPECT_EQ(installations.restores, 1);
}

} // namespace
} // namespace brevanta
