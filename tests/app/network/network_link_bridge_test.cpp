/*
 * Tests how NetworkLink opens its bridge to the relay, keeps it alive, reconnects after a loss and
 * answers the relay's challenges. A test scripts the relay through onToken and the routes, brings
 * the link up, acts on lastBridge(), and then compares the link's status with the frames the relay
 * recorded. Time is moved by hand with clock.advance() and tick(), 5 s a tick, while waitUntil()
 * lets asynchronous work arrive. The link stamps frames with that same clock, so a test waits for
 * a frame to be read before moving time on. The challenge suites add a scripted broker, built
 * before the link comes up.
 */
#include "tests/app/network/bridge_fixture.h"

#include "app/common/base64.h"
#include "app/network/bridge_frame.h"

#include "tests/support/app/outside_reply_cases.h"

#include <iostream>
#include <limits>

namespace brevanta::test {
namespace {

// Disposing the link ends a bridge attempt still awaiting "ready" at once, not at its time limit.
TEST_F(NetworkLinkBridgeTest, DisposingEndsABridgeAttemptAwaitingReadyAtOnce)
{
    // An empty handler leaves the token unanswered, which holds the attempt at its wait for
    // "ready".
    onToken = [](RelayBridge *) {};
    QCoro::Task<> enabling = link.enable();
    // The token is the first frame of a bridge, so one received frame proves the attempt has
    // reached the wait under test. Disposing earlier would end it at some other stage.
    ASSERT_TRUE(waitUntil([this] { return lastBridge() && lastBridge()->received().size() == 1; }));
    link.dispose();
    // The short bound is the point of the check: an attempt that ended only at its own time limit
    // would miss it.
    EXPECT_TRUE(waitUntil([&] { return enabling.isReady(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(link.connected());
}

// Turned off while an attempt runs, the link ends that attempt and stays off in words: neither the
// attempt's end nor a refresh failing afterwards says it is retrying.
TEST_F(NetworkLinkBridgeTest, ALinkTurnedOffDuringAnAttemptEndsItAndKeepsItsStatus)
{
    const QString off = QStringLiteral("Пульт выключен вручную");
    // The link is turned off from within the relay's handling of the token, so disable() runs
    // while enable() is still pending.
    onToken = [this](RelayBridge *) { runTask(link.disable()); };
    QCoro::Task<> enabling = link.enable();
    EXPECT_TRUE(waitUntil([&] { return enabling.isReady(); }, std::chrono::seconds(5))) << "not at the ready limit";
    // Moving time on gives anything due in the next 16 s its chance to overwrite the status before
    // it is compared.
    clock.advance(std::chrono::seconds(16));
    EXPECT_TRUE(waitUntil([this] { return !link.recovering(); }));
    EXPECT_EQ(link.connectionStatus(), off);

    // The second half turns the link off inside the account request and then fails that request,
    // so the 503 reaches a link that is already off. Its error handling must not replace the
    // status with a retry message.
    relay.route("GET", "/api/me", [this](const RelayRequest &) {
        runTask(link.disable());
        return RelayReply::json({{"detail", "Сервер недоступен"}}, 503);
    });
    runTask(link.enable());
    EXPECT_EQ(link.connectionStatus(), off);
    EXPECT_FALSE(link.relayEnabled());
    // The one bridge is that of the first attempt; the second failed at the account request and
    // opened none.
    EXPECT_EQ(relay.bridges().size(), 1);
}

TEST_F(NetworkLinkBridgeTest, SendsTheTokenGetsReadyAndPublishesTheSnapshotThenPingsEveryTwentySeconds)
{
    bringUp();

    ASSERT_EQ(relay.bridges().size(), 1);
    EXPECT_EQ(lastBridge()->request().url().path(), "/kelvaro/bridge");
    EXPECT_EQ(lastBridge()->receivedJson(0), Json({{"token", sessionToken}}));
    EXPECT_EQ(link.connectionStatus(), "Пульт подключён");
    // frameTypes() leaves out the token frame, which has no type. The snapshot is therefore the
    // first entry here but index 1 in receivedJson().
    ASSERT_TRUE(waitUntil([this] { return frameTypes() == QStringList{"snapshot"}; }));
    EXPECT_EQ(keysOf(lastBridge()->receivedJson(1)), snapshotKeys);
    // No broker answered at the attempt.
    EXPECT_EQ(lastBridge()->receivedJson(1)["resource_protocol"], 0);
    // The snapshot carries the connected status, so the link must set its status before it builds
    // the snapshot.
    EXPECT_EQ(lastBridge()->receivedJson(1)["connection_status"], "Пульт подключён");

    clock.advance(NetworkLink::pingPeriod);
    // A change of the link meanwhile may publish a snapshot of its own; the ping's comes right after it.
    const auto pingAnswered = [this] {
        const QStringList types = frameTypes();
        const qsizetype ping = types.indexOf("ping");
        // A frame must follow the ping before the lists are compared. With snapshot, ping,
        // snapshot the ping is at 1 and the size 3 exceeds 2; with the ping still last, the wait
        // goes on.
        return ping >= 0 && types.size() > ping + 1;
    };
    ASSERT_TRUE(waitUntil(pingAnswered));
    const QStringList types = frameTypes();
    EXPECT_EQ(types.count("ping"), 1);
    EXPECT_EQ(types.at(types.indexOf("ping") + 1), "snapshot");
}

TEST_F(NetworkLinkBridgeTest, SilenceOfExactlySixtyFiveSecondsKeepsTheBridgeAndOneMoreMillisecondReopensIt)
{
    bringUp();
    const qint64 readyAt = *link.lastFrameAt();
    // Thirteen ticks of 5 s make exactly 65 000 ms of silence, the longest that still counts as
    // alive.
    for (int step = 0; step < 13; ++step)
        tick();
    ASSERT_EQ(clock.monotonicMs() - readyAt, 65'000);
    EXPECT_TRUE(link.connected());
    EXPECT_EQ(relay.bridges().size(), 1);

    // Moving the last frame back by 1 ms makes the silence 65 001 ms without moving the clock, so
    // nothing else falls due. The check is then run directly instead of through a tick.
    link.setStateForTest({.lastFrameAt = readyAt - 1});
    runTask(link.recoverConnection());

    EXPECT_EQ(relay.bridges().size(), 2);
    EXPECT_TRUE(link.connected());
    // The silent bridge must be closed as well as replaced, or the relay would hold two bridges of
    // one link.
    EXPECT_TRUE(waitUntil([this] { return !relay.bridges().first()->isOpen(); }));
}

TEST_F(NetworkLinkBridgeTest, AFrameOfAnUnknownTypeCountsAsLife)
{
    bringUp();
    // Twelve ticks are 60 s, within the limit. With the second twelve the test spans 120 s, so the
    // bridge survives only if the frame between them restarts the count of silence.
    for (int step = 0; step < 12; ++step)
        tick();
    lastBridge()->send(Json{{"type", "news"}});
    // The frame has to be read before the clock moves again, as it is stamped with the time of
    // reading. A late reading would shift the start of the second 60 s.
    ASSERT_TRUE(waitUntil([this] { return link.lastFrameAt() == clock.monotonicMs(); }));
    for (int step = 0; step < 12; ++step)
        tick();
    EXPECT_TRUE(link.connected());
    EXPECT_EQ(relay.bridges().size(), 1);
}

// The bridge reads a frame of 32 MiB; one a byte longer closes it as its length is read, and the
// link reconnects as after any loss.
TEST_F(NetworkLinkBridgeTest, AFrameOverThirtyTwoMebibytesClosesTheBridgeUnreadAndTheLinkRecovers)
{
    // Builds a valid frame of exactly the given number of bytes: 22 of head, the padding and 2 of
    // tail. For 32 MiB, 33 554 432 bytes, the padding is 33 554 408. The text is plain ASCII, so
    // characters and bytes agree; a size under 24 would wrap around in the subtraction.
    const auto frameOf = [](std::size_t size) {
        const std::string head = R"({"type":"news","pad":")";
        return QString::fromStdString(head + std::string(size - head.size() - 2, 'a') + "\"}");
    };
    bringUp();
    // The tick separates the time of "ready" from that of the long frame. Without it the wait
    // below could be met by the earlier frame's stamp.
    tick();
    lastBridge()->sendText(frameOf(std::size_t(32) << 20));
    // A frame of 32 MiB takes a while under the sanitizers.
    ASSERT_TRUE(waitUntil([this] { return link.lastFrameAt() == clock.monotonicMs(); }, std::chrono::seconds(120)));
    EXPECT_TRUE(link.connected());

    // Time moves once more so that the stamp of the accepted frame lies in the past, which lets
    // the check below tell an unread frame from a read one.
    tick();
    lastBridge()->sendText(frameOf((std::size_t(32) << 20) + 1));
    ASSERT_TRUE(waitUntil([this] { return !link.connected(); }, std::chrono::seconds(120)));
    EXPECT_LT(*link.lastFrameAt(), clock.monotonicMs()) << "the long frame was never read";
    EXPECT_EQ(link.connectionStatus(), "Связь потеряна. Переподключаемся автоматически…");
    // The loss alone does not reconnect; the next tick, 5 s later, is past the 2 s pause and
    // starts the attempt.
    tick();
    ASSERT_TRUE(waitUntil([this] { return link.connected(); }));
    EXPECT_EQ(relay.bridges().size(), 2);
}

TEST_F(NetworkLinkBridgeTest, FailedPassesBackOffTwoFourEightSixteenThenThirtySecondsAndALossRetriesAfterTwo)
{
    serveAccount(500);
    runTask(link.enable());
    const qint64 start = clock.monotonicMs();
    std::vector<qint64> attemptsAt{0};
    QStringList statuses{link.connectionStatus()};
    // Ticks the given number of times and notes, for each tick that brought a new account request,
    // the seconds since the start and the status after it. A failed pass shows as such a request
    // because the account is the step that fails here.
    const auto watch = [&](int ticks) {
        for (int step = 0; step < ticks; ++step) {
            const qsizetype before = requestsTo("/api/me").size();
            tick();
            if (requestsTo("/api/me").size() > before) {
                attemptsAt.push_back((clock.monotonicMs() - start) / 1000);
                statuses.append(link.connectionStatus());
            }
        }
    };
    // Twenty ticks cover 100 s. The failure at 0 s waits 2 s and is retried at the 5 s tick; the
    // one at 5 s waits 4 s until 9 s, so it runs at 10 s; then 18 s becomes 20 s, 36 s becomes 40
    // s, and the 30 s pauses land exactly on 70 s and 100 s.
    watch(20);

    // Each pause is the back-off rounded up to the watchdog's 5 s ticks.
    EXPECT_EQ(attemptsAt, (std::vector<qint64>{0, 5, 10, 20, 40, 70, 100}));
    const QString retry = QStringLiteral("Связь потеряна. Повтор через %1 с");
    // A status names the planned pause, not the tick it is rounded to, and stays at 30 once the
    // table is used up.
    EXPECT_EQ(statuses, (QStringList{retry.arg(2), retry.arg(4), retry.arg(8), retry.arg(16), retry.arg(30), retry.arg(30),
                                     retry.arg(30)}));
    EXPECT_EQ(link.detail(), "Сервер недоступен");

    serveAccount(200);
    // The last failure was at 100 s with a pause of 30 s, so the sixth tick is the one that
    // retries, now with success.
    watch(6);
    ASSERT_TRUE(link.connected());
    EXPECT_EQ(link.retryAttempt(), 0u);
    EXPECT_EQ(link.detail(), std::nullopt);

    // A loss after the success: 2 s, and a failed retry starts the table again at 2 s.
    serveAccount(500);
    lastBridge()->drop();
    ASSERT_TRUE(waitUntil([this] { return !link.connected(); }));
    EXPECT_EQ(link.connectionStatus(), "Связь потеряна. Переподключаемся автоматически…");
    tick();
    // The retry after the loss has failed by this tick and announces 2 s. The loss itself used up
    // no step of the table, or this would already say 4 s.
    EXPECT_EQ(link.connectionStatus(), retry.arg(2));
    tick();
    EXPECT_EQ(link.connectionStatus(), retry.arg(4));
}

struct CloseCase
{
    int code;
    // True closes the bridge in answer to the token, before any "ready"; false closes one that is
    // already connected.
    bool beforeReady;
    // Russian text in UTF-8, so it has to be converted with fromUtf8() before it is compared.
    const char *status;
};

class NetworkLinkCloseTest : public NetworkLinkBridgeTest, public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P(NetworkLinkCloseTest, AFinalCloseCodeStopsTheLinkWithItsStatus)
{
    const CloseCase c = GetParam();
    // The case is captured by value because onToken keeps the handler beyond the life of this
    // local.
    if (c.beforeReady)
        onToken = [c](RelayBridge *bridge) { bridge->close(c.code, QString()); };
    runTask(link.enable());
    if (!c.beforeReady) {
        ASSERT_TRUE(link.connected());
        lastBridge()->close(c.code, QString());
    }
    // The close arrives asynchronously, and a refused link must also have finished its attempt.
    // Checking before both hold could read the status of a half-ended pass.
    ASSERT_TRUE(waitUntil([this] { return link.accessRefused() && !link.recovering(); }));

    EXPECT_FALSE(link.connected());
    EXPECT_EQ(link.connectionStatus(), QString::fromUtf8(c.status));
    if (c.beforeReady) {
        EXPECT_EQ(link.detail(), "Сервер закрыл подключение");
    }
    // Eight ticks are 40 s, more than the longest back-off of 30 s, so a retry still planned would
    // have opened a second bridge by then.
    for (int step = 0; step < 8; ++step)
        tick();
    EXPECT_EQ(relay.bridges().size(), 1);
}

// Both codes are tried at both stages, since a close during the handshake and one on a running
// bridge must end in the same status.
INSTANTIATE_TEST_SUITE_P(Codes, NetworkLinkCloseTest,
                         ::testing::Values(CloseCase{4009, false, "Этот хост уже подключён другим экземпляром"},
                                           CloseCase{4003, false, "Доступ отключён — проверьте вход и доверие"},
                                           CloseCase{4003, true, "Доступ отключён — проверьте вход и доверие"},
                                           CloseCase{4009, true, "Этот хост уже подключён другим экземпляром"}));

TEST_F(NetworkLinkBridgeTest, AFrameSentRightBeforeTheBridgeClosesStillReachesTheRelay)
{
    // The two ways to end the bridge on purpose, run in turn on the same link; disposal comes
    // last, as each round starts by bringing the link up.
    const struct
    {
        const char *name;
        std::function<void()> close;
    } closes[] = {
        {"turned off", [this] { runTask(link.disable()); }},
        {"disposed", [this] { link.dispose(); }},
    };
    for (const auto &c : closes) {
        SCOPED_TRACE(c.name);
        bringUp();
        // The pointer is kept so that the checks after the close read the bridge that was used.
        RelayBridge *bridge = lastBridge();
        // The case name serves as the job id, so a frame left from the first round cannot pass for
        // that of the second.
        const Json last{{"type", "job_state"}, {"job_id", c.name}, {"state", "completed"}, {"detail", ""}};
        link.send(last);
        c.close();
        // Once the relay sees the bridge closed, no more frames can arrive on it, so the last one
        // recorded is final.
        ASSERT_TRUE(waitUntil([bridge] { return !bridge->isOpen(); }));
        ASSERT_FALSE(bridge->received().isEmpty());
        EXPECT_EQ(bridge->receivedJson(bridge->received().size() - 1), last);
    }
}

TEST_F(NetworkLinkBridgeTest, AControlOnlyLinkNeverOpensABridge)
{
    NetworkLink control(linkHostFor(controller), relay.baseUrl(), true, clock);
    // Signed in, trusted and with the relay turned on, the link has no other ground for staying
    // away than being control only.
    control.setStateForTest({.signedIn = true, .trusted = true, .relayEnabled = true});

    runTask(control.recoverConnection(true));

    // Not even a plain request may go out, so the pass has to stop before it asks for the account.
    EXPECT_TRUE(relay.requests().isEmpty());
    EXPECT_TRUE(relay.bridges().isEmpty());
}

TEST_F(NetworkLinkBridgeTest, ABurstOfChangesPublishesOnceAQuarterSecondAfterItsLastChange)
{
    bringUp();
    ASSERT_TRUE(waitUntil([this] { return frameTypes() == QStringList{"snapshot"}; }));
    int jobEndChecks = 0;
    qint64 lastChangeAt = 0;
    // Declared after the counters and going before them: the link's tear-down still emits.
    QObject counting;
    // The signal stands for a publish that took place; counting it shows that the burst is merged
    // inside the link and not only on the wire.
    QObject::connect(&link, &NetworkLink::changePublished, &counting, [&jobEndChecks] { ++jobEndChecks; });
    // Keeps the time of the latest change, whoever made it. If none follows the burst, the wait
    // still left after the 249 ms below is 250 - 249 = 1 ms.
    QObject::connect(&controller, &KelvaroController::changed, &counting, [&] { lastChangeAt = clock.monotonicMs(); });

    // Ten changes 100 ms apart span 900 ms. Each comes inside the quarter second of the one before
    // it and restarts the wait; a fixed period from the first change would publish in mid-burst.
    for (int change = 0; change < 10; ++change) {
        if (change > 0)
            clock.advance(std::chrono::milliseconds(100));
        controller.notifyListeners();
    }
    clock.advance(std::chrono::milliseconds(249));
    // The marker frame fixes a point in the order of frames: a snapshot sent too early would stand
    // before "first" in the list below.
    flushFrames("first");
    EXPECT_EQ(frameTypes().count("snapshot"), 1);
    EXPECT_EQ(jobEndChecks, 0);

    // Work the link started itself may change the controller once more
    // meanwhile: the one snapshot comes a quarter second after the last change, whichever it was.
    clock.advance(std::chrono::milliseconds(lastChangeAt + 250 - clock.monotonicMs()));
    flushFrames("second");
    EXPECT_EQ(frameTypes(), (QStringList{"snapshot", "first", "snapshot", "second"}));
    EXPECT_EQ(jobEndChecks, 1);
}

TEST_F(NetworkLinkBridgeTest, APublishWithTheBridgeDownStillPollsPairingsButSendsNothing)
{
    answer("GET", "/api/security/pairings/pending", RelayReply::json({{"items", Json::array()}}));

    link.publish();

    // Waiting for the request also settles the count at one before the control link publishes, so
    // that the final comparison can show it added none.
    ASSERT_TRUE(waitUntil([this] { return !requestsTo("/api/security/pairings/pending").isEmpty(); }));
    EXPECT_TRUE(relay.bridges().isEmpty());

    NetworkLink control(linkHostFor(controller), relay.baseUrl(), true, clock);
    control.setStateForTest({.signedIn = true, .trusted = true});
    control.publish();
    // Gives work queued by the publish a chance to run; without it a wrongly started poll might
    // not have been seen yet.
    QCoreApplication::processEvents();
    // A remote control's pairings go through its pairing runtime, not this poll.
    EXPECT_EQ(requestsTo("/api/security/pairings/pending").size(), 1);
}

TEST_F(NetworkLinkBridgeTest, AProfileOfAnotherNetworkPublishesNoSnapshotButKeepsPinging)
{
    // The owner record ties the local history to a relay address and a network. It names n2 while
    // the link's account is on n1, and it is in place before the link first publishes.
    writeProfileFile("conversation-source-owner.json",
                     QByteArray::fromStdString(plainJson({{"schema", 1}, {"scope", relay.baseUrl().toString().toStdString() + "|n2"}})));
    bringUp();
    clock.advance(NetworkLink::pingPeriod);
    flushFrames("marker");

    // The ping shows that keeping the bridge alive does not depend on the publish, and the marker
    // shows that no snapshot came between or before.
    EXPECT_EQ(frameTypes(), (QStringList{"ping", "marker"}));
    EXPECT_EQ(link.detail(), "Этот локальный профиль принадлежит другой сети. Используйте отдельный профиль для другого "
                           "аккаунта.");
    EXPECT_TRUE(link.connected());
}

TEST_F(NetworkLinkBridgeTest, AnOwnerRecordThatIsNoObjectStopsThePublishAsUncheckable)
{
    writeProfileFile("conversation-source-owner.json", "[]");
    bringUp();
    EXPECT_EQ(link.detail(), "Не удалось проверить владельца локальной истории") << "an array";
    // A JSON string is valid but no object, and a lone brace does not parse. Both must end in the
    // same message as the array, since none of them tells who owns the history.
    for (const QByteArray &record : {QByteArray(R"("n1")"), QByteArray("{")}) {
        writeProfileFile("conversation-source-owner.json", record);
        // The bridge is already up, so publishing directly makes the link read the record afresh.
        link.publish();
        EXPECT_EQ(link.detail(), "Не удалось проверить владельца локальной истории") << record.toStdString();
    }
    flushFrames("marker");
    EXPECT_FALSE(frameTypes().contains(QStringLiteral("snapshot")));
}

// The relay's remembered-session challenge, answered with the broker's proof when every check
// passes; any mismatch closes the bridge without an answer.
struct ChallengeCase
{
    const char *name;
    // Edits a context that would otherwise be accepted, so each case differs from a valid
    // challenge only in what it changes.
    std::function<void(Json &context)> change;
    bool answered;
};

// A computer's link with a broker that proves any challenge.
class ChallengedLinkTest : public NetworkLinkBridgeTest
{
protected:
    // The broker is set up in the constructor, before a test calls bringUp(), so the first attempt
    // already finds it and reports resource protocol 1 in its snapshot.
    ChallengedLinkTest()
    {
        const QString security = LinuxSecurityIngress::securityDirectoryOf(controller.directory);
        QDir().mkpath(security);
        // One reply carries the device key and the proof together, so it can serve both the status
        // request and the request for a proof. The broker speaks in lines, hence the line break at
        // its end.
        const Json reply{{"allowed", true},
                         {"resource_protocol", 1},
                         {"remembered_protocol", 1},
                         {"device_key", deviceKey},
                         {"proof", {{"body", "Ym9keQ=="}, {"signature", "c2ln"}}}};
        broker = std::make_unique<ScriptedBroker>(security, std::vector<std::optional<QByteArray>>{
                                                                QByteArray::fromStdString(plainJson(reply) + '\n')});
    }

    // Builds the context this link accepts at the present moment: its own device, network, relay
    // address and key, and the hash of its session token. Times are whole seconds of the wall
    // clock, and the validity is the full 60 s allowed.
    Json context() const
    {
        const qint64 now = clock.wallMs() / 1000;
        return Json{{"version", 1},
                    {"kind", "remembered-session"},
                    {"purpose", "bridge"},
                    {"device", "d1"},
                    {"network", "n1"},
                    {"audience", relay.baseUrl().toString()},
                    {"public_key", deviceKey},
                    {"result_key_hash", resourceHash(sessionToken.toUtf8())},
                    {"issued", now},
                    {"expires", now + 60}};
    }

    // The scripted broker's device key: a key of 32 bytes, as every broker's is.
    static inline const QString deviceKey = base64Encode(QByteArray(32, 'k'));
    std::unique_ptr<ScriptedBroker> broker;
};

// A move of the link while the device key of a challenge is read.
struct ChallengeMove
{
    const char *name;
    // The state the link takes on during the reading; each case sets one field, so a single
    // difference has to be enough.
    NetworkLink::TestState moved;
};

class ChallengeMoveTest : public ChallengedLinkTest, public ::testing::WithParamInterface<ChallengeMove>
{
};

// A challenge is checked again once the device key is read: the link may have moved meanwhile.
TEST_P(ChallengeMoveTest, AChallengeIsNotAnsweredWhenTheLinkMovedWhileItsKeyWasRead)
{
    bringUp();
    RelayBridge *bridge = lastBridge();
    bool moved = false;
    // Installed after bringUp(), so that a status request made while connecting does not trigger
    // the move. It fires on the status request for the challenge, when the context has been found
    // to match but the key has not come back yet.
    broker->onLine([&](const QByteArray &line) {
        if (!moved && line.contains(R"("op":"status")")) {
            // The flag is set before the state changes, so a further status request cannot apply
            // the move again.
            moved = true;
            link.setStateForTest(GetParam().moved);
        }
    });
    bridge->send(Json{{"type", "remembered_challenge"}, {"context", context()}});
    ASSERT_TRUE(waitUntil([&] { return !bridge->isOpen(); }));
    // The handler refers to locals of this test, so it is removed before they go out of scope.
    broker->onLine({});
    // Without this check the test could pass because the bridge closed for some other reason, with
    // the move never made.
    EXPECT_TRUE(moved);
    EXPECT_FALSE(frameTypes().contains("remembered_proof"));
}

INSTANTIATE_TEST_SUITE_P(
    Moves, ChallengeMoveTest,
    ::testing::Values(ChallengeMove{"OtherDevice", {.deviceId = QStringLiteral("d2")}},
                      ChallengeMove{"OtherNetwork", {.networkId = QStringLiteral("n2")}},
                      ChallengeMove{"OtherSession", {.token = QStringLiteral("token-fedcba9876543210")}}),
    [](const ::testing::TestParamInfo<ChallengeMove> &info) { return std::string(info.param.name); });

class NetworkLinkChallengeTest : public ChallengedLinkTest, public ::testing::WithParamInterface<ChallengeCase>
{
};

TEST_P(NetworkLinkChallengeTest, AnswersOnlyAChallengeThatMatchesThisInstallation)
{
    bringUp();
    RelayBridge *bridge = lastBridge();
    // The context is built after the link is up and then altered, so its times are fresh and only
    // the intended field is wrong.
    Json challenge = context();
    GetParam().change(challenge);
    bridge->send(Json{{"type", "remembered_challenge"}, {"context", challenge}});

    if (GetParam().answered) {
        ASSERT_TRUE(waitUntil([&] { return frameTypes().contains("remembered_proof"); }));
        // The proof must be the newest frame and hold exactly the broker's record, with no fields
        // added by the link.
        EXPECT_EQ(bridge->receivedJson(bridge->received().size() - 1),
                  Json({{"type", "remembered_proof"}, {"proof", {{"body", "Ym9keQ=="}, {"signature", "c2ln"}}}}));
        EXPECT_TRUE(link.connected());
        // The broker that answers also executes device actions.
        EXPECT_EQ(bridge->receivedJson(1)["resource_protocol"], 1);
    } else {
        ASSERT_TRUE(waitUntil([&] { return !bridge->isOpen(); }));
        EXPECT_FALSE(frameTypes().contains("remembered_proof"));
        EXPECT_FALSE(link.connected());
    }
}

// The validity cases sit on the limit: an issue time of expiry minus 60 passes and minus 61 does
// not. The smallest integer would overflow a plain subtraction from the expiry, so the check has
// to refuse it without computing that difference. The text "1" shows that a version must be a
// number and is not converted.
INSTANTIATE_TEST_SUITE_P(
    Contexts, NetworkLinkChallengeTest,
    ::testing::Values(
        ChallengeCase{"Matching", [](Json &) {}, true},
        ChallengeCase{"SixtySecondsValidity", [](Json &c) { c["issued"] = c["expires"].get<qint64>() - 60; }, true},
        ChallengeCase{"SixtyOneSecondsValidity", [](Json &c) { c["issued"] = c["expires"].get<qint64>() - 61; }, false},
        ChallengeCase{"IssuedAtTheSmallestInteger", [](Json &c) { c["issued"] = std::numeric_limits<qint64>::min(); }, false},
        ChallengeCase{"AudienceWithoutTrailingSlash",
                      [](Json &c) {
                          // Only the final character of the address is dropped, so the audience
                          // has to match exactly and not merely name the same relay.
                          std::string audience = c["audience"];
                          audience.pop_back();
                          c["audience"] = audience;
                      },
                      false},
        ChallengeCase{"OtherDevice", [](Json &c) { c["device"] = "d2"; }, false},
        ChallengeCase{"OtherNetwork", [](Json &c) { c["network"] = "n2"; }, false},
        ChallengeCase{"OtherKey", [](Json &c) { c["public_key"] = "other-key"; }, false},
        ChallengeCase{"OtherToken", [](Json &c) { c["result_key_hash"] = std::string(64, '0'); }, false},
        ChallengeCase{"LoginPurpose", [](Json &c) { c["purpose"] = "login"; }, false},
        ChallengeCase{"OtherKind", [](Json &c) { c["kind"] = "remembered-login"; }, false},
        ChallengeCase{"VersionTwo", [](Json &c) { c["version"] = 2; }, false},
        ChallengeCase{"TextVersion", [](Json &c) { c["version"] = "1"; }, false},
        ChallengeCase{"IssuedAnHourAgo",
                      [](Json &c) {
                          // Both times move back together: the span stays 60 s, but the expiry is
                          // now - 3600 + 60, that is 3540 s ago. The challenge is refused for
                          // being out of date, not for its length.
                          c["issued"] = c["issued"].get<qint64>() - 3600;
                          c["expires"] = c["issued"].get<qint64>() + 60;
                      },
                      false},
        ChallengeCase{"NotAnObject", [](Json &c) { c = "context"; }, false}),
    [](const ::testing::TestParamInfo<ChallengeCase> &info) { return std::string(info.param.name); });

// Each change of the relay's "ready" and "remembered_challenge" frames, handed to a connected
// link: it goes on answering, its status stays in Russian, and what it sends back as a proof is
// always the broker's signed record.
TEST_F(ChallengedLinkTest, EveryChangeOfAReadyOrChallengeFrameLeavesTheLinkAnsweringAndProvesOnlyWithASignedRecord)
{
    bringUp();
    const std::vector<Json> frames{Json{{"type", "ready"}}, Json{{"type", "remembered_challenge"}, {"context", context()}}};
    int cases = 0;
    for (const Json &valid : frames) {
        for (const ReplyVariant &variant : outsideReplyCases(valid)) {
            SCOPED_TRACE(valid.at("type").get<std::string>() + " " + describe(variant));
            ++cases;
            // An earlier variant may have closed the bridge. A recovery under way is left to
            // finish first, so that the one started here does not run alongside it.
            if (!link.connected() || !lastBridge()->isOpen()) {
                ASSERT_TRUE(waitUntil([this] { return !link.recovering(); }));
                runTask(link.recoverConnection(true));
                ASSERT_TRUE(link.connected()) << link.connectionStatus().toStdString();
            }
            RelayBridge *bridge = lastBridge();
            // Counted on the current bridge before sending, as it may hold proofs from earlier
            // variants; only a higher number means this one was answered.
            const qsizetype proofs = frameTypes().count("remembered_proof");
            const QString text = QString::fromUtf8(variant.bytes);
            bridge->sendText(text);
            // A frame after it: once the link read that, it read the changed one too.
            clock.advance(std::chrono::milliseconds(1));
            bridge->send(Json{{"type", "news"}});
            // A variant that makes the link close the bridge leaves the frame after it unread, so
            // a closed bridge ends the wait too.
            ASSERT_TRUE(waitUntil([&] { return link.lastFrameAt() == clock.monotonicMs() || !bridge->isOpen(); }));
            // A challenge is checked on after its frame was read, with the device key from the broker:
            // its case ends with a proof or the bridge closed, lest that close land on the next case.
            const std::optional<Json> read = readBridgeFrame(text);
            // The application's own reader decides whether the variant still counts as a
            // challenge. One that lost its type or no longer parses leads to neither a proof nor a
            // wait for the broker, and waiting for either would run out.
            if (read && bridgeFrameType(*read) == QLatin1String("remembered_challenge"))
                ASSERT_TRUE(waitUntil([&] { return !bridge->isOpen() || frameTypes().count("remembered_proof") > proofs; }));
            // Starts at 1 because index 0 is the token. A frame without a type yields null from
            // value() and is skipped instead of throwing.
            for (qsizetype index = 1; index < bridge->received().size(); ++index) {
                const Json sent = bridge->receivedJson(index);
                if (sent.value("type", Json()) == "remembered_proof")
                    EXPECT_EQ(sent.at("proof"), Json({{"body", "Ym9keQ=="}, {"signature", "c2ln"}}));
            }
            EXPECT_TRUE(inRussian(link.connectionStatus())) << link.connectionStatus().toStdString();
        }
    }
    // Still answering: a matching challenge on a bridge brought up again is proven.
    ASSERT_TRUE(waitUntil([this] { return !link.recovering(); }));
    // The last variant may have left the bridge closed, just as between the cases.
    if (!link.connected() || !lastBridge()->isOpen())
        runTask(link.recoverConnection(true));
    ASSERT_TRUE(link.connected());
    RelayBridge *bridge = lastBridge();
    const qsizetype proofs = frameTypes().count("remembered_proof");
    // A new context is built because the one in the loop was stamped before the variants ran.
    bridge->send(Json{{"type", "remembered_challenge"}, {"context", context()}});
    EXPECT_TRUE(waitUntil([&] { return frameTypes().count("remembered_proof") > proofs; }));
    // The number of variants depends on outsideReplyCases(), so it goes into the test report,
    // where a sudden drop in coverage can be noticed.
    RecordProperty("cases", cases);
    std::cout << cases << " ready and challenge frames\n";
}

} // namespace
} // namespace brevanta::test
