/*
 * Runs login flows through their life: opened at the relay, journaled, shown in the browser,
 * polled, applied, acknowledged and forgotten, with the ways to leave that path early. The journal
 * on disk is what connects the tests. It lets another flow object take up the work, blocks a new
 * start while it exists, and through its `adopted` mark tells a result already applied from one
 * that never was. Several tests therefore write it by hand, or use a second object on the same
 * link to stand for a restart or a closed card.
 */
#include "app/network/identity_login.h"

#include "app/common/aes_gcm.h"
#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/private_files.h"
#include "app/common/programs.h"
#include "tests/app/network/identity_login_fixture.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QSignalSpy>

#include <sys/stat.h>

namespace brevanta {
namespace {

using test::RelayReply;
using test::RelayRequest;
using test::runTask;
using test::thrownBy;

using test::flowId;
using test::IdentityLoginTest;

TEST_F(IdentityLoginTest, OpensOnlyTheRelaysOwnBrowserPage)
{
    const QString base = relay.baseUrl().toString();
    const QString port = QString::number(relay.baseUrl().port());
    // Each refused address departs from the accepted form in one respect: an extra query item, the
    // scheme, a fragment, the port, a user name, the flow id or broken percent encoding.
    const struct
    {
        QString address;
        bool trusted;
    } cases[] = {
        {base + "api/auth/browser/" + flowId + "?state=s1", true},
        {base + "api/auth/browser/" + flowId, true},
        {base + "api/auth/browser/" + flowId + "?state=s1&next=x", false},
        {"http://127.0.0.1:" + port + "/kelvaro/api/auth/browser/" + flowId, false},
        {base + "api/auth/browser/" + flowId + "#top", false},
        {"https://127.0.0.1:1/kelvaro/api/auth/browser/" + flowId, false},
        {"https://user@127.0.0.1:" + port + "/kelvaro/api/auth/browser/" + flowId, false},
        {base + "api/auth/browser/ffffffffffffffffffffffffffffffff", false},
        // Not a URL at all when read strictly, though each of its parts looks right.
        {base + "api/auth/browser/" + flowId + "?state=%zz", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        browserUrl = c.address;
        // Ends an accepted flow at its first poll, so no waiting is needed. Both kinds of row
        // fail, and the message tells them apart: the accepted ones fail on the relay's phase, the
        // others on the address.
        phases = {"failed"};
        std::filesystem::remove(data / "opened");
        const test::Thrown thrown = thrownBy(flow.start("google"));
        EXPECT_EQ(thrown.message, c.trusted ? QStringLiteral("Вход не завершён. Можно начать заново.")
                                            : QStringLiteral("Недоверенный адрес входа"));
        EXPECT_EQ(opened(), c.trusted ? c.address : QString());
        EXPECT_FALSE(pathExists(flow.journal()));
        EXPECT_FALSE(flow.busy);
    }
}

TEST_F(IdentityLoginTest, RefusesAMalformedFlowAndSendsOnlyALiveStepUp)
{
    link.setStateForTest({.stepUpToken = QStringLiteral("step-up-token")});
    // The expiry is in seconds and lies 60 s ahead in one row and 1 s back in the other; the token
    // itself is the same in both.
    const struct
    {
        double stepUpExpires;
        bool sent;
    } cases[] = {{double(clock.wallMs() / 1000 + 60), true}, {double(clock.wallMs() / 1000 - 1), false}};
    // An id such as `ABC` is refused, so each start stops right after its request, which is all
    // that is looked at here.
    relay.route("POST", "/api/auth/flows", [](const RelayRequest &) { return RelayReply::json(Json{{"flow_id", "ABC"}}); });
    for (const auto &c : cases) {
        link.setStateForTest({.stepUpExpires = c.stepUpExpires});
        // The second argument asks for linking, which the request shows as purpose `link`; the
        // third is the password sent with it.
        EXPECT_EQ(thrownBy(flow.start("passkey", true, QStringLiteral("pw"))).message, QStringLiteral("Некорректный запрос входа"));
        const Json sent = requestsTo("/api/auth/flows").last().json();
        EXPECT_EQ(sent.at("purpose"), "link");
        EXPECT_EQ(sent.at("kind"), "host");
        EXPECT_EQ(sent.at("password"), "pw");
        EXPECT_EQ(sent.contains("step_up"), c.sent);
    }
    EXPECT_FALSE(pathExists(flow.journal()));
}

TEST_F(IdentityLoginTest, ALoginFlowIsPolledAdoptedAcknowledgedAndForgotten)
{
    // One pending reply forces one wait between polls, which is why two result requests are
    // expected below.
    phases = {"pending", "complete"};
    QSignalSpy changes(&flow, &IdentityLogin::changed);
    runPolling(flow.start("google"));
    EXPECT_EQ(opened(), browserUrl);
    EXPECT_TRUE(link.signedIn());
    EXPECT_EQ(link.token(), QStringLiteral("browser-token-abcdefghijkl"));
    EXPECT_EQ(requestsTo("/api/auth/flows/" + flowId + "/result").size(), 2);
    EXPECT_EQ(requestsTo("/api/auth/flows/" + flowId + "/ack").first().json(), (Json{{"secret", "flow-secret"}}));
    EXPECT_FALSE(pathExists(flow.journal()));
    EXPECT_FALSE(flow.waiting);
    EXPECT_FALSE(flow.busy);
    EXPECT_EQ(flow.message, QStringLiteral("Вход выполнен. Подтвердите новое устройство на доверенном устройстве."));
    // A lower bound, so further change signals do not break the test.
    EXPECT_GE(changes.size(), 3);
}

TEST_F(IdentityLoginTest, AnInterruptedFlowSurvivesARestartAndIsResumed)
{
    // The flow is opened and journaled before the first poll fails, and an unreachable relay says
    // nothing about the login, so the journal has to stay.
    phases = {"down"};
    EXPECT_EQ(thrownBy(flow.start("google")).status, 503);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(flow.journal()).constData(), &info), 0);
    // The journal holds the flow's secret and result key, so nobody but its owner may read it.
    EXPECT_EQ(info.st_mode & 0777, 0600);

    // A second object on the same link finds the same journal, as a restarted program would.
    IdentityLogin restarted(link);
    EXPECT_EQ(thrownBy(restarted.start("google")).message,
              QStringLiteral("Предыдущий вход ещё ожидает проверки. Сначала проверьте его результат или отмените."));
    phases = {"complete"};
    runTask(restarted.resume());
    EXPECT_TRUE(link.signedIn());
    EXPECT_FALSE(pathExists(restarted.journal()));
    // One opening request in total: the refused start sent none, and resuming polls the flow that
    // was already there.
    EXPECT_EQ(requestsTo("/api/auth/flows").size(), 1);
}

TEST_F(IdentityLoginTest, EndsAJournaledFlowByWhatTheRelayReports)
{
    // The `adopted` mark decides the outcome. An adopted link flow completes although the
    // fixture's result says nothing of linking, while the last row gets the same result without
    // the mark and is refused. Likewise `acknowledged` is a success only if the result was applied
    // before.
    const struct
    {
        const char *name;
        Json journal;
        QStringList phases;
        QString failure;
        std::optional<QString> message;
        int acks;
    } cases[] = {
        // Applied before: the result is not checked or applied again.
        {"adopted and complete again", {{"purpose", "link"}, {"adopted", true}}, {"complete"}, {},
         QStringLiteral("Способ входа привязан. Устройства и права не изменены."), 1},
        {"adopted and acknowledged", {{"adopted", true}}, {"acknowledged"}, {}, QStringLiteral("Вход завершён."), 0},
        {"acknowledged before it was applied", Json::object(), {"acknowledged"},
         QStringLiteral("Вход не завершён. Можно начать заново."), std::nullopt, 0},
        {"cancelled at the relay", Json::object(), {"cancelled"}, QStringLiteral("Вход не завершён. Можно начать заново."),
         std::nullopt, 0},
        {"link not confirmed", {{"purpose", "link"}}, {"complete"}, QStringLiteral("Привязка входа не подтверждена"),
         std::nullopt, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype acksBefore = requestsTo("/api/auth/flows/" + flowId + "/ack").size();
        // The flow object is shared by the rows, so without this a message of the row before would
        // pass for this one's.
        flow.message.reset();
        leaveJournal(c.journal);
        phases = c.phases;
        EXPECT_EQ(thrownBy(flow.resume()).message, c.failure);
        EXPECT_EQ(flow.message, c.message);
        EXPECT_EQ(requestsTo("/api/auth/flows/" + flowId + "/ack").size() - acksBefore, c.acks);
        // Only a result that arrived and was refused keeps its journal. Success removes it, and so
        // does a phase such as `cancelled` that ends the flow for good.
        EXPECT_EQ(pathExists(flow.journal()), !c.failure.isEmpty() && c.phases.first() == QLatin1String("complete"));
        // The row that keeps its journal would otherwise leave it behind; for the others there is
        // nothing to remove, which is no error.
        std::filesystem::remove(flow.journal().toStdString());
    }
    EXPECT_FALSE(link.signedIn());
}

TEST_F(IdentityLoginTest, AReauthenticationKeepsTheStepUpInMemory)
{
    // No token or device here: a reauthentication yields only a step-up and its expiry.
    result = Json{{"reauthenticated", true}, {"device_authority_changed", false}, {"step_up", "fresh-step-up"},
                  {"step_up_expires", 1'700'000'900.0}};
    phases = {"complete"};
    // The last argument asks for a reauthentication, sent to the relay as purpose `reauth`.
    runTask(flow.start("passkey", false, std::nullopt, true));
    EXPECT_EQ(requestsTo("/api/auth/flows").first().json().at("purpose"), "reauth");
    EXPECT_EQ(link.stepUpToken(), QStringLiteral("fresh-step-up"));
    EXPECT_EQ(link.stepUpExpires(), 1'700'000'900.0);
    EXPECT_EQ(flow.message, QStringLiteral("Вход подтверждён. Можно добавить способ входа."));
}

TEST_F(IdentityLoginTest, AFlowPastItsExpiryEndsWithoutARequest)
{
    // One second past the expiry. The journal alone settles it, so the flow ends with a message
    // rather than a failure, and the relay is never asked.
    leaveJournal({{"expires", clock.wallMs() / 1000 - 1}});
    runTask(flow.resume());
    EXPECT_EQ(flow.message, QStringLiteral("Время входа истекло. Начните заново."));
    EXPECT_FALSE(pathExists(flow.journal()));
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(IdentityLoginTest, StartsNothingWhileAnAccountChangeIsBlocked)
{
    // A guard that returns true blocks the change of account; the start then returns without
    // opening a flow.
    link.registerAccountGuard(this, [] { return true; });
    runTask(flow.start("google"));
    EXPECT_TRUE(relay.requests().isEmpty());
    EXPECT_FALSE(flow.busy);
}

// The card that made the flow closes while the relay is still opening it: disposed, or gone too.
TEST_F(IdentityLoginTest, AFlowClosedWhileItOpensIsStillJournaledAndShownButNotPolled)
{
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "disposed");
        auto closing = std::make_unique<IdentityLogin>(link);
        QSignalSpy changes(closing.get(), &IdentityLogin::changed);
        // Closing inside the handler places it exactly between the request and its reply. In the
        // second round the object is gone when the coroutine continues, so what follows must not
        // rely on it.
        relay.route("POST", "/api/auth/flows", [&](const RelayRequest &) {
            closing->dispose();
            if (deleted)
                closing.reset();
            return RelayReply::json(flowReply());
        });
        runTask(closing->start("google"));
        // The fixture's own flow is on the same link and so names the same journal, even when the
        // closed one no longer exists.
        EXPECT_TRUE(pathExists(flow.journal()));
        EXPECT_EQ(opened(), browserUrl);
        EXPECT_TRUE(requestsTo("/api/auth/flows/" + flowId + "/result").isEmpty());
        EXPECT_EQ(changes.size(), 1) << "only the start's own, before the close";
        std::filesystem::remove(data / "opened");
        // A journal left over would make the next round's start refuse before it reaches the
        // relay.
        std::filesystem::remove(flow.journal().toStdString());
    }
}

// The card goes while the result is being applied: the journal still says it was, so a later
// resume does not take it for a result never applied.
TEST_F(IdentityLoginTest, AResultAppliedAfterItsFlowWentIsRecordedAsAdopted)
{
    auto closing = std::make_unique<IdentityLogin>(link);
    // The link asks for this while it applies the login, so the flow disappears after the result
    // was accepted and before it could be recorded as applied.
    relay.route("GET", "/api/me", [&](const RelayRequest &) {
        closing.reset();
        return RelayReply::json(Json{{"id", "dev1"}, {"trusted", false}, {"network_id", "net1"}});
    });
    leaveJournal();
    phases = {"complete"};
    runTask(closing->resume());
    ASSERT_FALSE(closing);
    EXPECT_TRUE(link.signedIn());
    // Read through the fixture's flow, as the one that did the work is gone.
    EXPECT_EQ(Json::parse(test::readText(flow.journal().toStdString())).value("adopted", Json()), true);

    // Without the mark this phase would mean a login that was not finished; with it the resume
    // ends well and clears the journal.
    phases = {"acknowledged"};
    EXPECT_EQ(thrownBy(flow.resume()).message, QString());
    EXPECT_EQ(flow.message, QStringLiteral("Вход завершён."));
    EXPECT_FALSE(pathExists(flow.journal()));
}

TEST_F(IdentityLoginTest, CancelsOnlyAFlowOfThisRelay)
{
    // The base decides which relay a flow belongs to. A foreign one is refused with its journal
    // kept, so the flow can still be cancelled where it was opened.
    leaveJournal({{"base", "https://other.example/kelvaro/"}});
    EXPECT_EQ(thrownBy(flow.cancel()).message, QStringLiteral("Изменилась сеть входа"));
    EXPECT_TRUE(pathExists(flow.journal()));

    // Overwrites the foreign journal with one for this relay, which cancelling then reports to the
    // relay and removes.
    leaveJournal();
    runTask(flow.cancel());
    EXPECT_EQ(requestsTo("/api/auth/flows/" + flowId + "/cancel").size(), 1);
    EXPECT_FALSE(pathExists(flow.journal()));
    EXPECT_EQ(flow.message, QStringLiteral("Вход отменён."));
}

TEST_F(IdentityLoginTest, AJournalThatIsNoObjectIsRefusedAndKept)
{
    // Valid JSON of the wrong kind, so it passes the parser and has to be caught by the check for
    // an object.
    writePrivateFile(flow.journal(), QByteArrayLiteral("[1]"), ".test");
    const qsizetype requests = relay.requests().size();
    EXPECT_EQ(thrownBy(flow.resume()).message, QStringLiteral("Некорректный запрос входа"));
    EXPECT_EQ(thrownBy(flow.cancel()).message, QStringLiteral("Некорректный запрос входа"));
    EXPECT_TRUE(pathExists(flow.journal()));
    // Neither resuming nor cancelling may reach the relay, as such a journal names no flow to ask
    // about.
    EXPECT_EQ(relay.requests().size(), requests);
}

} // namespace
} // namespace brevanta
