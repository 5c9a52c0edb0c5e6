#include "app/trust/peer_signer.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/trust/pairing_records.h"
#include "app/trust/security_intent.h"
#include "tests/app/trust/pairing_fixture.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <functional>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::failureMessage;
using test::InvitingComputer;
using test::runTask;

const QString signerBase = QStringLiteral("https://relay.example/kelvaro/");
const QString control = QStringLiteral("ctl1");
const QString otherKeys = QStringLiteral("Сохранённое подключение имеет другие ключи");
const QString checkPrevious = QStringLiteral("Сначала проверьте предыдущее подключение пульта");

// A remote control whose vault lives in its own broker, and the computer it pairs with.
struct Control : test::ProvisionedBroker
{
    Control() { serve(); }

    test::ManualClock clock;
    DeviceVault vault{profile("control"), signerBase, false, clock};
    PeerSigner signer{vault, clock};
    InvitingComputer computer;

    std::int64_t now() const { return clock.wallMs() / 1000; }
    Json state() { return runTask(vault.state()); }
    QString publicKey() { return runTask(vault.publicKey()); }

    template <typename T>
    static QString failureOf(QCoro::Task<T> task)
    {
        return failureMessage([&] { runTask(std::move(task)); });
    }

    void accept(std::int64_t lifetime = 600) { runTask(signer.acceptLink(computer.link(now() + lifetime))); }
    Json request() { return runTask(signer.request(control, computer.network)); }

    // Accepts a fresh link of the computer and adopts its answer with a grant of `revision`.
    void pair(std::int64_t revision = 1)
    {
        accept();
        runTask(signer.adopt(computer.answer(request(), revision, now())));
    }

    // Pairs, and lets the pending record go, ready for another link of the same computer.
    void pairAndFinish(std::int64_t revision = 1)
    {
        pair(revision);
        runTask(signer.finishPending(computer.id));
        computer.id = QString::fromLatin1(randomBytes(16).toHex());
    }

    // The stored adopted response of the computer.
    Json grantEntry() { return state().at("peer_grants").at(PeerSigner::grantKey(computer.network, computer.target).toStdString()); }

    // Stores the computer's response carrying `grant` as the adopted one, `damage` done to it.
    void storeGrant(const Json &grant, const std::function<void(Json &)> &damage = {})
    {
        Json entry = computer.responseBody(control, publicKey(), grant);
        if (damage)
            damage(entry);
        Json stored = state();
        stored["peer_grants"][PeerSigner::grantKey(computer.network, computer.target).toStdString()] = entry;
        runTask(vault.save(stored));
    }

    Json intent(const Json &body = Json{{"command_id", "cmd-1"}, {"text", "Собери отчёт"}})
    {
        return securityIntent(body, computer.network, control, computer.target);
    }
};

TEST(PeerSigner, AcceptingALinkStoresItOnceAndRefusesOtherKeysUnderItsId)
{
    Control c;
    c.accept();
    const Json stored = c.state();
    EXPECT_EQ(stored.at("pair_pending"), c.computer.linkFields(c.now() + 600));

    c.accept();
    EXPECT_EQ(c.state(), stored);

    InvitingComputer other = c.computer;
    other.secret = base64Encode(randomBytes(32));
    EXPECT_EQ(c.failureOf(c.signer.acceptLink(other.link(c.now() + 600))), otherKeys);
    EXPECT_EQ(c.state(), stored);
}

TEST(PeerSigner, AStoredPendingValueThatIsNotAnObjectCountsAsNone)
{
    Control c;
    runTask(c.vault.save(Json{{"pair_pending", "damaged"}, {"peer_grants", Json::object()}}));
    EXPECT_TRUE(runTask(c.signer.pending()).is_null());
    c.accept();
    EXPECT_EQ(c.state().at("pair_pending").at("id"), Json(c.computer.id));
    EXPECT_TRUE(c.state().at("peer_grants").empty());
}

TEST(PeerSigner, ANewLinkReplacesOnlyAnExpiredUngrantedPairingOfTheSameComputer)
{
    const struct
    {
        const char *name;
        std::function<void(Control &)> before;
        std::function<void(InvitingComputer &)> newLink;
        bool replaced;
    } cases[] = {
        {"still valid", [](Control &) {}, [](InvitingComputer &) {}, false},
        {"expiring this second", [](Control &c) { c.clock.advance(600s); }, [](InvitingComputer &) {}, false},
        {"expired", [](Control &c) { c.clock.advance(601s); }, [](InvitingComputer &) {}, true},
        {"another computer", [](Control &c) { c.clock.advance(601s); },
         [](InvitingComputer &n) { n.deviceSeed = randomBytes(32); }, false},
        {"a stored pairing without its computer key",
         [](Control &c) {
             Json state = c.state();
             state["pair_pending"].erase("device_key");
             runTask(c.vault.save(state));
             c.clock.advance(601s);
         },
         [](InvitingComputer &) {}, false},
        {"granted", [](Control &c) { runTask(c.signer.adopt(c.computer.answer(c.request(), 1, c.now()))); c.clock.advance(601s); },
         [](InvitingComputer &) {}, false},
    };
    for (const auto &testCase : cases) {
        Control c;
        c.accept();
        testCase.before(c);
        InvitingComputer next = c.computer;
        next.id = QString::fromLatin1(randomBytes(16).toHex());
        testCase.newLink(next);
        const QString failure = c.failureOf(c.signer.acceptLink(next.link(c.now() + 600)));
        EXPECT_EQ(failure, testCase.replaced ? QString() : checkPrevious) << testCase.name;
        if (testCase.replaced) {
            EXPECT_EQ(c.state().at("pair_pending").at("id"), Json(next.id)) << testCase.name;
            EXPECT_EQ(c.state().at("pair_previous").at(0).at("id"), Json(c.computer.id)) << testCase.name;
        } else {
            EXPECT_EQ(c.state().at("pair_pending").at("id"), Json(c.computer.id)) << testCase.name;
            runTask(c.signer.cancelPending());
            EXPECT_EQ(c.failureOf(c.signer.acceptLink(next.link(c.now() + 600))), QString()) << testCase.name;
        }
    }
}

TEST(PeerSigner, ReplacedLinksKeepTheirRequestAndTheHistoryHoldsFour)
{
    Control c;
    c.accept();
    const Json firstRequest = c.request();
    for (int replacement = 1; replacement <= 5; ++replacement) {
        c.clock.advance(601s);
        c.computer.id = QString::fromLatin1(randomBytes(16).toHex());
        const QString failure = c.failureOf(c.signer.acceptLink(c.computer.link(c.now() + 600)));
        EXPECT_EQ(failure, replacement <= 4 ? QString() : QStringLiteral("История подключений требует проверки"));
    }
    const Json previous = c.state().at("pair_previous");
    ASSERT_EQ(previous.size(), 4u);
    EXPECT_EQ(previous.at(0).at("request"), firstRequest);
    EXPECT_EQ(previous.at(0).at("peer"), Json(control));

    // A history that is no list is kept for review, as a full one is.
    Json damaged = c.state();
    damaged["pair_previous"] = "history";
    runTask(c.vault.save(damaged));
    c.clock.advance(601s);
    c.computer.id = QString::fromLatin1(randomBytes(16).toHex());
    EXPECT_EQ(c.failureOf(c.signer.acceptLink(c.computer.link(c.now() + 600))), QStringLiteral("История подключений требует проверки"));
    EXPECT_EQ(c.state().at("pair_previous"), Json("history"));
}

TEST(PeerSigner, RequestMakesOneAuthenticatedPacketAndSendsItAgainAfterExpiry)
{
    Control c;
    c.accept(60);
    const Json packet = c.request();
    EXPECT_EQ(packet.at("mac"), pairPacket(c.computer.secret, packet.at("body").get<QString>()).at("mac"));
    const QByteArray body = base64Decode(packet.at("body").get<QString>());
    EXPECT_EQ(body.toStdString(), goJson(Json{{"version", 1},
                                              {"kind", "pair-request"},
                                              {"invitation", c.computer.id},
                                              {"network", "net1"},
                                              {"target", "dev1"},
                                              {"peer", control},
                                              {"public_key", c.publicKey()}}));
    EXPECT_EQ(c.state().at("pair_pending").at("peer"), Json(control));

    c.clock.advance(120s);
    EXPECT_EQ(c.request(), packet);
    EXPECT_EQ(c.failureOf(c.signer.request(control, QStringLiteral("net2"))),
              QStringLiteral("Код относится к другой сети устройств"));
}

TEST(PeerSigner, RequestNeedsAPendingLinkThatHasNotExpired)
{
    Control c;
    try {
        c.request();
        ADD_FAILURE() << "a request without a pending pairing";
    } catch (const ValidationFailure &) {
        ADD_FAILURE() << "a missing pairing is a state, not refused input";
    } catch (const Failure &) {
    }
    c.accept(60);
    c.clock.advance(60s);
    EXPECT_EQ(failureMessage([&] { c.request(); }),
              QStringLiteral("Код подключения истёк. Создайте новый на основном устройстве"));
}

TEST(PeerSigner, AdoptStoresTheOwnerSignedGrantAndFinishingDropsThePendingRecord)
{
    Control c;
    EXPECT_EQ(c.failureOf(c.signer.finishPending(c.computer.id)), QString());
    c.accept();
    const Json answer = c.computer.answer(c.request(), 1, c.now());
    EXPECT_EQ(c.failureOf(c.signer.finishPending(c.computer.id)), QStringLiteral("Сохранённое подключение изменилось"));

    runTask(c.signer.adopt(answer));
    EXPECT_EQ(c.grantEntry(), decodeRecordBody(answer));
    EXPECT_EQ(c.state().at("pair_pending").at("grant_saved"), true);
    EXPECT_EQ(c.failureOf(c.signer.finishPending(QString(32, u'0'))), QStringLiteral("Сохранённое подключение изменилось"));

    runTask(c.signer.finishPending(c.computer.id));
    EXPECT_FALSE(c.state().contains("pair_pending"));
    EXPECT_TRUE(runTask(c.signer.pending()).is_null());
    EXPECT_EQ(c.grantEntry(), decodeRecordBody(answer));
    EXPECT_EQ(c.failureOf(c.signer.adopt(answer)), QStringLiteral("Нет ожидающего подключения пульта"));
}

TEST(PeerSigner, AdoptRefusesAnAnswerTheInvitationOrTheOwnerDidNotVouchFor)
{
    const QString unconfirmed = QStringLiteral("Ответ подключения не подтверждён кодом с основного устройства");
    const QString unsigned_ = QStringLiteral("Подпись владельца сети не подтверждена");
    const QString otherControl = QStringLiteral("Разрешение выдано другому пульту");
    // Each case makes a packet from the honest answer's parts.
    using Answer = std::function<Json(Control &, const QString &key)>;
    const auto withResponse = [](const std::function<void(Json &)> &change) -> Answer {
        return [change](Control &c, const QString &key) {
            Json response = c.computer.responseBody(control, key, c.computer.grantBody(control, key, 1, c.now()));
            change(response);
            return c.computer.packet(response);
        };
    };
    const auto withGrant = [](const std::function<void(Json &)> &change) -> Answer {
        return [change](Control &c, const QString &key) {
            Json grant = c.computer.grantBody(control, key, 1, c.now());
            change(grant);
            return c.computer.packet(c.computer.responseBody(control, key, grant));
        };
    };
    const struct
    {
        const char *name;
        Answer answer;
        QString failure;
    } cases[] = {
        {"a MAC with one extra byte",
         [](Control &c, const QString &key) {
             Json packet = c.computer.packet(c.computer.responseBody(control, key, c.computer.grantBody(control, key, 1, c.now())));
             packet["mac"] = base64Encode(base64Decode(packet["mac"].get<QString>()) + '\0');
             return packet;
         },
         unconfirmed},
        {"a MAC under another secret",
         [](Control &c, const QString &key) {
             InvitingComputer forger = c.computer;
             forger.secret = base64Encode(randomBytes(32));
             return forger.packet(c.computer.responseBody(control, key, c.computer.grantBody(control, key, 1, c.now())));
         },
         unconfirmed},
        {"no MAC", [](Control &, const QString &) { return Json{{"body", "e30="}}; }, unconfirmed},
        {"another version", withResponse([](Json &r) { r["version"] = 2; }), unsigned_},
        {"another kind", withResponse([](Json &r) { r["kind"] = "pair-request"; }), unsigned_},
        {"another invitation", withResponse([](Json &r) { r["invitation"] = std::string(32, 'a'); }), unsigned_},
        {"another network", withResponse([](Json &r) { r["network"] = "net2"; }), unsigned_},
        {"another computer", withResponse([](Json &r) { r["target"] = "dev2"; }), unsigned_},
        {"another owner key", withResponse([](Json &r) { r["owner_key"] = base64Encode(randomBytes(32)); }), unsigned_},
        {"another public key", withResponse([](Json &r) { r["public_key"] = base64Encode(randomBytes(32)); }), unsigned_},
        {"another peer", withResponse([](Json &r) { r["peer"] = "ctl2"; }), unsigned_},
        {"another device key", withResponse([](Json &r) { r["device_key"] = base64Encode(randomBytes(32)); }), unsigned_},
        {"a grant signed by another key",
         withResponse([](Json &r) { r["grant"] = InvitingComputer::signedBy(randomBytes(32), Json{{"kind", "grant"}}); }),
         unsigned_},
        {"a grant of another version", withGrant([](Json &g) { g["version"] = 2; }), otherControl},
        {"a grant of another kind", withGrant([](Json &g) { g["kind"] = "command"; }), otherControl},
        {"a grant for another control", withGrant([](Json &g) { g["subject"] = "ctl2"; }), otherControl},
        {"a grant for another key", withGrant([](Json &g) { g["subject_key"] = base64Encode(randomBytes(32)); }), otherControl},
        {"a grant of another network", withGrant([](Json &g) { g["network"] = "net2"; }), otherControl},
        {"a grant for another computer", withGrant([](Json &g) { g["target"] = "dev2"; }), otherControl},
    };
    Control c;
    c.accept();
    c.request();
    const QString key = c.publicKey();
    const Json before = c.state();
    for (const auto &testCase : cases) {
        EXPECT_EQ(c.failureOf(c.signer.adopt(testCase.answer(c, key))), testCase.failure) << testCase.name;
        EXPECT_EQ(c.state(), before) << testCase.name;
    }
}

TEST(PeerSigner, AdoptKeepsTheNewerGrantAndTheComputersRootKeys)
{
    Control c;
    c.pairAndFinish(2);

    c.accept();
    const Json request = c.request();
    EXPECT_EQ(c.failureOf(c.signer.adopt(c.computer.answer(request, 1, c.now()))),
              QStringLiteral("Устаревшее разрешение не заменяет текущее"));
    runTask(c.signer.adopt(c.computer.answer(request, 2, c.now())));
    EXPECT_EQ(c.grantEntry().at("invitation"), Json(c.computer.id));

    runTask(c.signer.finishPending(c.computer.id));
    c.computer.ownerSeed = randomBytes(32);
    c.computer.id = QString::fromLatin1(randomBytes(16).toHex());
    c.accept();
    EXPECT_EQ(c.failureOf(c.signer.adopt(c.computer.answer(c.request(), 3, c.now()))),
              QStringLiteral("Смена корневого ключа требует отдельного подтверждения владельца"));
}

TEST(PeerSigner, AdoptKeepsADamagedStoreOfGrantsForReview)
{
    Control c;
    c.accept();
    const Json request = c.request();
    Json damaged = c.state();
    damaged["peer_grants"] = Json::array({"kept"});
    runTask(c.vault.save(damaged));

    EXPECT_EQ(c.failureOf(c.signer.adopt(c.computer.answer(request, 1, c.now()))),
              QStringLiteral("Подключение требует проверки. Сохранённые ключи не изменены."));
    EXPECT_EQ(c.state(), damaged);
}

TEST(PeerSigner, AdoptRestoredTakesOnlyANewerGrantOfTheSameOwner)
{
    Control c;
    const QString key = c.publicKey();
    const auto restored = [&](std::int64_t revision, const std::function<void(Json &)> &change = {}) {
        Json grant = c.computer.grantBody(control, key, revision, c.now());
        if (change)
            change(grant);
        return Json{{"body", c.computer.packet(c.computer.responseBody(control, key, grant)).at("body")}};
    };
    EXPECT_EQ(c.failureOf(c.signer.adoptRestored(restored(2))), QStringLiteral("Для первого подключения нужен QR-код владельца"));

    c.pairAndFinish(2);
    const Json paired = c.state();
    runTask(c.signer.adoptRestored(restored(2)));
    EXPECT_EQ(c.state(), paired);

    const QString wrongBinding = QStringLiteral("Неверная привязка восстановленного разрешения");
    const struct
    {
        const char *name;
        std::function<void(Json &)> change;
    } wrongGrants[] = {
        {"another grant id", [](Json &g) { g["id"] = "grant-other"; }},
        {"not yet valid", [&](Json &g) { g["not_before"] = c.now() + 1; }},
        {"expired now", [&](Json &g) { g["expires"] = c.now(); }},
        {"another subject", [](Json &g) { g["subject"] = "ctl2"; }},
        {"another subject key", [](Json &g) { g["subject_key"] = base64Encode(randomBytes(32)); }},
    };
    for (const auto &wrong : wrongGrants)
        EXPECT_EQ(c.failureOf(c.signer.adoptRestored(restored(3, wrong.change))), wrongBinding) << wrong.name;
    Json otherPeer = c.computer.responseBody(control, key, c.computer.grantBody(control, key, 3, c.now()));
    otherPeer["peer"] = "ctl2";
    EXPECT_EQ(c.failureOf(c.signer.adoptRestored(Json{{"body", c.computer.packet(otherPeer).at("body")}})),
              QStringLiteral("Восстановление не подписано прежним владельцем"));
    InvitingComputer stranger = c.computer;
    stranger.ownerSeed = randomBytes(32);
    const Json foreign{{"body", stranger.packet(stranger.responseBody(control, key, stranger.grantBody(control, key, 3, c.now()))).at("body")}};
    EXPECT_EQ(c.failureOf(c.signer.adoptRestored(foreign)), QStringLiteral("Восстановление не подписано прежним владельцем"));
    // The stored owner's key named, the grant signed by someone else.
    Json forged = c.computer.responseBody(control, key, Json::object());
    forged["grant"] = InvitingComputer::signedBy(randomBytes(32), c.computer.grantBody(control, key, 3, c.now()));
    EXPECT_EQ(c.failureOf(c.signer.adoptRestored(Json{{"body", c.computer.packet(forged).at("body")}})),
              QStringLiteral("Восстановление не подписано прежним владельцем"));
    EXPECT_EQ(c.state(), paired);

    runTask(c.signer.adoptRestored(restored(3)));
    EXPECT_EQ(decodeRecordBody(c.grantEntry().at("grant")).at("revision"), 3);
}

TEST(PeerSigner, PrepareSignsAFortyFiveSecondCommandUnderTheSavedGrant)
{
    Control c;
    c.pairAndFinish(4);
    const Json intent = c.intent();
    const Json envelope = runTask(c.signer.prepare(intent));

    const QByteArray payload = base64Decode(envelope.at("payload").get<QString>());
    EXPECT_EQ(payload.toStdString(), goJson(intent));
    EXPECT_EQ(envelope.at("request").at("grant"), c.grantEntry().at("grant"));
    const Json &command = envelope.at("request").at("command");
    EXPECT_TRUE(DeviceVault::verify(command, c.publicKey()));
    EXPECT_EQ(decodeRecordBody(command), (Json{{"version", 1},
                                               {"kind", "command"},
                                               {"network", "net1"},
                                               {"id", "cmd-1"},
                                               {"subject", control},
                                               {"target", "dev1"},
                                               {"grant_id", "grant-ctl1"},
                                               {"grant_revision", 4},
                                               {"action", "agent.turn.start"},
                                               {"resource", "ai-workspace"},
                                               {"epoch", 0},
                                               {"issued", c.now()},
                                               {"expires", c.now() + 45},
                                               {"payload_hash", sha256Hex(payload)}}));
}

TEST(PeerSigner, PrepareRefusesWhatTheGrantDoesNotCover)
{
    Control c;
    c.pairAndFinish();
    const QString notAllowed = QStringLiteral("Команда не разрешена для этого пульта");
    Json missingKey = c.intent();
    missingKey.erase("decision");
    Json extraKey = c.intent();
    extraKey["extra"] = "";
    Json unpaired = c.intent();
    unpaired["target"] = "dev2";
    Json otherSender = c.intent();
    otherSender["sender"] = "ctl2";
    const struct
    {
        const char *name;
        Json intent;
        QString failure;
    } cases[] = {
        {"17 keys", missingKey, QStringLiteral("Некорректный состав команды")},
        {"19 keys", extraKey, QStringLiteral("Некорректный состав команды")},
        {"an unpaired computer", unpaired, QStringLiteral("Пульт ещё не подключён по защищённому коду основного устройства")},
        {"an action outside the table", c.intent(Json{{"action", "shell"}}), notAllowed},
        {"an action the grant lacks", c.intent(Json{{"action", "set_model"}}), notAllowed},
        {"another sender", otherSender, notAllowed},
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(c.failureOf(c.signer.prepare(testCase.intent)),
                  testCase.failure)
            << testCase.name;

    // The grant lasts a day: a command must not outlive it.
    c.clock.advance(std::chrono::seconds(86400 - 45));
    EXPECT_NO_THROW(runTask(c.signer.prepare(c.intent())));
    c.clock.advance(1s);
    EXPECT_EQ(c.failureOf(c.signer.prepare(c.intent())), notAllowed);
}

TEST(PeerSigner, PrepareRefusesADamagedGrantOrOneThatDoesNotHoldNow)
{
    Control c;
    const QString key = c.publicKey();
    const QString notAllowed = QStringLiteral("Команда не разрешена для этого пульта");
    const struct
    {
        const char *name;
        std::function<void(Json &)> change;
        std::function<void(Json &)> damage;
        QString failure;
    } cases[] = {
        {"sound", {}, {}, QString()},
        {"a signature that does not verify", {},
         [](Json &entry) { entry["grant"]["signature"] = base64Encode(QByteArray(64, '\0')); },
         QStringLiteral("Разрешение владельца повреждено")},
        {"an owner key of another owner", {}, [](Json &entry) { entry["owner_key"] = base64Encode(randomBytes(32)); },
         QStringLiteral("Разрешение владельца повреждено")},
        {"an entry that is no object", {}, [](Json &entry) { entry = "grant"; },
         QStringLiteral("Пульт ещё не подключён по защищённому коду основного устройства")},
        {"valid from now", [&](Json &g) { g["not_before"] = c.now(); }, {}, QString()},
        {"valid from the next second", [&](Json &g) { g["not_before"] = c.now() + 1; }, {}, notAllowed},
        {"without the workspace", [](Json &g) { g["resources"] = Json::array({"files"}); }, {}, notAllowed},
        {"of another network", [](Json &g) { g["network"] = "net2"; }, {}, notAllowed},
        {"for another computer", [](Json &g) { g["target"] = "dev2"; }, {}, notAllowed},
        {"for another key", [](Json &g) { g["subject_key"] = base64Encode(randomBytes(32)); }, {}, notAllowed},
    };
    for (const auto &testCase : cases) {
        Json grant = c.computer.grantBody(control, key, 1, c.now());
        if (testCase.change)
            testCase.change(grant);
        c.storeGrant(grant, testCase.damage);
        EXPECT_EQ(c.failureOf(c.signer.prepare(c.intent())), testCase.failure) << testCase.name;
    }
}

TEST(PeerSigner, RunsNoCommands)
{
    Control c;
    bool ran = false;
    const SecurityIngress::Action action = [&ran]() -> QCoro::Task<> {
        ran = true;
        co_return;
    };
    EXPECT_EQ(c.failureOf(c.signer.dispatch(c.intent(), QStringLiteral("{}"), action)),
              QStringLiteral("Этот пульт не является исполнителем AI-команд"));
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace brevanta
