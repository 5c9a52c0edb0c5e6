/*
 * Drives a RemoteWakeClient over an account link held in memory and checks what the client
 * answers, which device actions it asks for and which journal records it leaves behind. The
 * fixture answers every device action with a plausible default, and a test changes the records,
 * permissions, profiles or hangs before it starts a call. Short calls run to their end through
 * runTask; longer ones are held as a RunningTask while the test moves the clock shared by the
 * relay and the device actions. The client starts loading as soon as it is built, so records and
 * permissions that the load must see have to stand before the first client() call.
 */
#include "app/wake/remote_wake_client.h"

#include "app/common/completion.h"
#include "app/common/failures.h"
#include "app/resources/resource_action_failure.h"
#include "app/wake/wake_identifiers.h"
#include "tests/app/wake/running_task.h"
#include "tests/app/wake/scripted_wake_link.h"
#include "tests/app/wake/scripted_wake_target.h"
#include "tests/app/wake/signed_wake_records.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"

#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// The one configuration on which the default inspection, offer, probe and permission agree. Tests
// that need a mismatch use 64 letters 'e' instead, so a comparison fails on the value and not on
// its length.
const QString configuration = QString(64, QLatin1Char('c'));
const QString profileId = QString(64, QLatin1Char('a'));
const QString revision = QString(64, QLatin1Char('b'));

Json host(const QString &id, bool online = true, bool revoked = false)
{
    // Only the online and revoked flags vary. Trusted stays true, so a refusal for a listed host
    // comes from another cause than the trust of that host.
    return Json{{"id", id.toStdString()}, {"kind", "host"}, {"online", online}, {"trusted", true}, {"revoked", revoked}};
}

// A wake journal whose vault refuses every access.
class RefusingJournal final : public PowerJournal
{
public:
    QCoro::Task<Json> read(QString) const override
    {
        // The co_return below is never reached, but it makes this function a coroutine. The throw
        // therefore happens inside the task and reaches whoever awaits it; without the co_return
        // the call itself would throw before any task existed.
        throw refusal();
        co_return Json();
    }
    QCoro::Task<Json> claim(QString, Json) const override
    {
        throw refusal();
        co_return Json();
    }
    QCoro::Task<> write(QString, Json) const override
    {
        throw refusal();
        co_return;
    }
    QCoro::Task<bool> replaceIf(QString, Json, Json) const override
    {
        throw refusal();
        co_return false;
    }

private:
    static ValidationFailure refusal() { return ValidationFailure(QStringLiteral("Защищённая сессия не сохранена")); }
};

// A wake journal over the records whose writes of one slot wait until the test lets them go, as
// behind another write in the vault's turn; it counts the reads of every slot.
class HeldWriteJournal final : public PowerJournal
{
public:
    // The two counters are references into the link, which therefore has to outlive the journal.
    // The completion is shared instead: a test may put a new one in the link for its next round
    // while this journal still waits on the old one.
    HeldWriteJournal(std::map<QString, Json> &records, QString held, std::shared_ptr<Completion> letGo, int &waiting,
                     int &reads)
        : m_records(records), m_held(std::move(held)), m_letGo(std::move(letGo)), m_waiting(waiting), m_reads(reads)
    {
    }

    QCoro::Task<Json> read(QString slot) const override
    {
        // Counted at the call and not when the result is awaited, because this function only
        // passes the task on. Claims are neither counted nor held.
        ++m_reads;
        return m_records.read(std::move(slot));
    }
    QCoro::Task<Json> claim(QString slot, Json record) const override
    {
        return m_records.claim(std::move(slot), std::move(record));
    }
    QCoro::Task<> write(QString slot, Json record) const override
    {
        // The slot is copied into the wait because it is moved into the records afterwards. The
        // write reaches the records only once the wait is over, so whatever a test puts there in
        // the meantime is what this write meets.
        QCoro::Task<> holding = held(slot);
        co_await std::move(holding);
        QCoro::Task<> writing = m_records.write(std::move(slot), std::move(record));
        co_await std::move(writing);
    }
    QCoro::Task<bool> replaceIf(QString slot, Json expected, Json record) const override
    {
        // The wait comes before the comparison. The expected record is the one the caller saw
        // before waiting, while the records are compared as they stand afterwards, so a change
        // made during the wait makes the replacement fail instead of being overwritten.
        QCoro::Task<> holding = held(slot);
        co_await std::move(holding);
        QCoro::Task<bool> replacing = m_records.replaceIf(std::move(slot), std::move(expected), std::move(record));
        co_return co_await std::move(replacing);
    }

private:
    QCoro::Task<> held(QString slot) const
    {
        // Any other slot passes straight through, so a test can stop one write while the client,
        // or a wake test beside it, goes on writing elsewhere.
        if (slot != m_held)
            co_return;
        // Counted before the wait begins: once a test sees the counter at 1, the write has arrived
        // and has not yet touched the records. The method can be const because the counter is a
        // reference.
        ++m_waiting;
        co_await *m_letGo;
    }

    MemoryWakeJournal m_records;
    QString m_held;
    std::shared_ptr<Completion> m_letGo;
    int &m_waiting;
    int &m_reads;
};

// The account link of a requester "req" in net1 with scripted relay, device actions and wake records.
class ClientLink final : public WakeClientLink
{
public:
    RelayClient &relay() override { return relayDouble; }
    JsonArray devices() const override { return deviceList; }
    std::unique_ptr<PowerJournal> journal(QString) override
    {
        // The kind of journal is chosen at each call, from the flags as they stand then, and a
        // refusing journal wins over a held one. Setting a flag later does not alter a journal
        // already handed out. The argument is ignored, so every journal works on the same map.
        if (journalFails)
            return std::make_unique<RefusingJournal>();
        if (heldSlot)
            return std::make_unique<HeldWriteJournal>(records, *heldSlot, letGo, heldWrites, heldReads);
        return std::make_unique<MemoryWakeJournal>(records);
    }
    WakeDeviceActions &actions() override { return scripted; }
    QCoro::Task<Json> inspect() override { co_return Json{{"interfaces", interfaces}}; }
    // Guards are kept by key, so registering the same key again replaces the guard instead of
    // adding a second. Tests read the map's size to see whether the client is registered, and call
    // the guard to see whether it blocks the account.
    void registerAccountGuard(const void *key, std::function<bool()> blocked) override { guards[key] = std::move(blocked); }
    void unregisterAccountGuard(const void *key) override { guards.erase(key); }

    ScriptedWakeRelay relayDouble;
    ScriptedWakeActions scripted;
    JsonArray deviceList;
    std::map<QString, Json> records;
    Json interfaces = Json::array({"eth0"});
    std::map<const void *, std::function<bool()>> guards;
    bool journalFails = false;
    // While set, writes of this slot wait until letGo completes; heldWrites counts them, and
    // heldReads the reads of any slot meanwhile.
    std::optional<QString> heldSlot;
    // A completion that was let go stays so. A test with several rounds puts a new one here before
    // each round, otherwise the writes of the second round would not wait.
    std::shared_ptr<Completion> letGo = std::make_shared<Completion>();
    int heldWrites = 0;
    int heldReads = 0;
};

// An account with three online computers h1, h2 and h3 and the requester "req", whose client is
// under test. The maps are keyed by different sides: profiles and configures by the mediator that
// is asked, keys by the device itself. A test that says configures["req"] = configuredBy("h1")
// thus lets the requester mediate for h1.
class ClientTest : public ::testing::Test
{
protected:
    ClientTest()
    {
        link->deviceList = {host("h1"), host("h2"), host("h3")};
        // The device actions run on the relay's clock, so one advance() moves permission times,
        // hanging requests and the client's waits together.
        link->scripted.clock = &link->relayDouble.clock();
        for (const auto &[id, seed] : {std::pair{"h1", '1'}, std::pair{"h2", '2'}, std::pair{"h3", '3'},
                                       std::pair{"req", 'r'}}) {
            // The requester gets a key as well, since it can be a mediator, but no wake
            // permission: the loop below grants one only to the three computers.
            keys.emplace(id, TestDeviceKey(seed));
            link->scripted.keys[id] = keys.at(id).publicKey();
        }
        for (const char *id : {"h1", "h2", "h3"})
            permit(id, 1, now() + 3 * 86400);
        // The lambda holds the fixture and not a copy of its maps, so a test may change profiles,
        // configures or asleep at any time and the next action already sees it.
        link->scripted.answer = [this](const ScriptedWakeActions::Call &call) { return answerOf(call); };
    }

    // Requests the test left hanging get their answers, those that began while others hung
    // included, so that no setup it started stays suspended.
    ~ClientTest() override
    {
        // This runs in the destructor's body, while the link, the maps and the client are still
        // alive, because the coroutines it wakes go on to use them.
        advance(2 * ScriptedWakeActions::hangingFor);
        EXPECT_TRUE(settlePendingWork());
    }

    // Whole seconds of the scripted clock, as permissions and proofs are written here. It moves
    // only through advance(), so two calls without a step between them give the same value.
    std::int64_t now() const { return link->relayDouble.clock().wallMs() / 1000; }
    void advance(std::chrono::milliseconds step) { link->relayDouble.m_clock.advance(step); }

    // The relay serves `id`'s owner permission of `generation`, expiring at `expires`.
    void permit(const QString &id, std::int64_t generation, std::int64_t expires, bool enabled = true,
                const QString &permitted = configuration)
    {
        // The computer signs its own permission, as both the asked and the answering side. The
        // signature is made now and the finished record is served at every later request; calling
        // permit again for the same computer replaces the reply.
        const Json signedPermission = keys.at(id).sign(
            resourceResult(id, id, wakePermission(id, generation, permitted, enabled, expires), now()));
        link->relayDouble.replies[QStringLiteral("/api/wake-permission/") + id] = [signedPermission] {
            return JsonObject{{"signed", signedPermission}};
        };
    }

    Json profileFor(const QString &target, const QString &method, const QString &config) const
    {
        // A profile names its target and the target's key but no mediator. The mediator is
        // whichever device lists the profile in its power.routes answer, which is why profiles is
        // keyed by the asked device.
        return Json{{"profile", profileId.toStdString()},
                    {"revision", revision.toStdString()},
                    {"target", target.toStdString()},
                    {"target_key", keys.at(target).publicKey().toStdString()},
                    {"method", method.toStdString()},
                    {"configuration", config.toStdString()},
                    {"cooldown_seconds", 0}};
    }

    Json answerOf(const ScriptedWakeActions::Call &call)
    {
        if (call.action == "power.inspect")
            return Json{{"configuration", configuration.toStdString()}};
        if (call.action == "power.offer")
            return Json{{"configuration", configuration.toStdString()}, {"offer_proof", Json{{"body", "o"}, {"signature", "s"}}}};
        // Indexing the map creates an entry for a device that has none, so such a device answers
        // with null profiles and not with an empty list. The client has to take both as no route.
        if (call.action == "power.routes")
            return Json{{"profiles", profiles[call.target]}};
        if (call.action == "power.configure") {
            // A device that was not set up to configure refuses, and the false marks the refusal
            // as certain: nothing was done there, so the client may turn to the next candidate.
            // The same failure with true means that the outcome is unknown.
            if (!configures.contains(call.target))
                throw ResourceActionFailure(QStringLiteral("Устройство отказало: wake_mediator_forbidden"), false);
            return configures.at(call.target);
        }
        // The reservation repeats the signal id it was asked for and lasts 40 s on the scripted
        // clock.
        if (call.action == "power.reserve")
            return Json{{"reserved", true}, {"signal_id", call.value.at("signal_id")}, {"expires", now() + 40}};
        if (call.action == "power.signal") {
            // Counts signals through every mediator. Tests compare it before and after a call to
            // show that a refused press sent nothing.
            ++signalCount;
            return Json{{"state", "signal_accepted"}, {"signal_confirmed", true}};
        }
        // Whether the computer answers is decided at each probe, so a test wakes it in the middle
        // of a wait by clearing the flag. The nonce is sent back as it came, which ties the answer
        // to its probe.
        if (call.action == "power.probe") {
            if (asleep)
                throw ValidationFailure(QStringLiteral("Устройство не в сети"));
            return Json{{"protocol", 1}, {"nonce", call.value.at("nonce")}, {"configuration", configuration.toStdString()},
                        {"boot", "boot-2"}, {"ready", true}, {"probe_completed", true}};
        }
        return Json::object();
    }

    Json configuredBy(const QString &target) const
    {
        // Names the same profile and revision as profileFor does, so a route the mediator has just
        // configured and one it lists later describe the same thing.
        return Json{{"configured", true},
                    {"target", target.toStdString()},
                    {"target_key", keys.at(target).publicKey().toStdString()},
                    {"profile", profileId.toStdString()},
                    {"revision", revision.toStdString()}};
    }

    // The actions asked, as "<target> <action>".
    QStringList asked() const
    {
        QStringList lines;
        for (const ScriptedWakeActions::Call &call : link->scripted.calls)
            lines << call.target + QLatin1Char(' ') + call.action;
        return lines;
    }

    RemoteWakeClient &client()
    {
        // Built at the first use, because building starts the load. A test that needs a second
        // load of changed records resets m_client and calls this again.
        if (!m_client)
            m_client = std::make_unique<RemoteWakeClient>(link);
        return *m_client;
    }

    Json automaticRecord(const QString &id) const
    {
        // A computer without a record gives null and not an exception, so a test can tell that the
        // setup never touched it from any recorded phase.
        const auto record = link->records.find(automaticRouteSlot(id));
        return record == link->records.end() ? Json() : record->second;
    }

    std::shared_ptr<ClientLink> link = std::make_shared<ClientLink>();
    std::map<QString, TestDeviceKey> keys;
    std::map<QString, Json> profiles;
    std::map<QString, Json> configures;
    bool asleep = false;
    int signalCount = 0;
    // The last member, so it is destroyed first, before the maps and the link that its scripted
    // answers read.
    std::unique_ptr<RemoteWakeClient> m_client;
};

// A verified target as the wake test leaves it, with a proof that expires in `hours`.
void verify(ClientLink &link, const WakeRoute &route, std::int64_t nowSeconds, std::int64_t hours)
{
    // The check lies one hour in the past and the expiry is then set by hand, counted from now.
    // With hours = 20 the proof was made an hour ago and still holds for 20 hours.
    const WakeTime checked = WakeTime::fromUnixMs((nowSeconds - 3600) * 1000);
    WakeProof proof = WakeProof::fresh(route.binding(), QStringLiteral("wake-test-1"), WakeMode::Sleep, checked);
    proof.expires = WakeTime::fromUnixMs((nowSeconds + hours * 3600) * 1000);
    // Replaces the whole list of verified targets, so after this call the load finds only this
    // one. The target record repeats the proof, once as the latest and once under its mode, and a
    // renewal has to change both.
    link.records[verifiedTargetsSlot()] = Json{{"items", Json::array({route.target.toStdString()})}};
    link.records[targetSlot(route.target)] = Json{{"route", route.toJson()},
                                                  {"proof", proof.toJson()},
                                                  {"proofs", Json{{"sleep", proof.toJson()}}},
                                                  {"policy_generation", 1},
                                                  {"stale", false}};
    Json test{{"phase", "verified"}};
    // The object needs a name: items() only refers to it, and a temporary would be gone before the
    // loop reads it. The loop lays the proof's fields beside the phase, so the test record carries
    // an expiry of its own that a renewal must also move.
    const Json proofJson = proof.toJson();
    for (const auto &[key, value] : proofJson.items())
        test[key] = value;
    link.records[proof.testId] = test;
}

WakeRoute routeTo(const QString &target, const QString &key)
{
    // The mediator key is just "m" and not the key the fixture holds for h2, so this route differs
    // from the one a check would find through h2. The method stays at the default of WakeRoute.
    WakeRoute route;
    route.id = profileId;
    route.network = QStringLiteral("net1");
    route.target = target;
    route.targetKey = key;
    route.mediator = QStringLiteral("h2");
    route.mediatorKey = QStringLiteral("m");
    route.configuration = configuration;
    route.revision = revision;
    return route;
}

// Two users share one registration of the account guard. The first release leaves the client
// working; the second brings the count to 0, disposes of it and takes the guard away.
TEST_F(ClientTest, UsersShareOneClientUntilTheLastLeaves)
{
    verify(*link, routeTo("h1", keys.at("h1").publicKey()), now(), 100);
    RemoteWakeClient &shared = client();
    ASSERT_TRUE(waitUntil([&] { return shared.loaded(); }));
    ASSERT_TRUE(shared.canWake(QStringLiteral("h1")));
    shared.acquire();
    shared.acquire();
    EXPECT_EQ(shared.useCount(), 2);
    EXPECT_EQ(link->guards.size(), 1u);
    shared.release();
    EXPECT_FALSE(shared.disposed());
    shared.release();
    EXPECT_TRUE(shared.disposed());
    EXPECT_TRUE(link->guards.empty());
    // A disposed client refuses even its own current scope, and the target it had verified can no
    // longer be woken although the record and the proof are unchanged.
    EXPECT_FALSE(shared.valid(shared.scope()));
    EXPECT_FALSE(shared.canWake(QStringLiteral("h1")));
    // One release too many leaves the count at 0 instead of taking it below.
    shared.release();
    EXPECT_EQ(shared.useCount(), 0);
}

TEST_F(ClientTest, PrepareRefusesThisDeviceAndRunsBesideNoAutomaticSetup)
{
    EXPECT_EQ(failureMessage([&] { runTask(client().prepare(QStringLiteral("req"))); }),
              "Откройте испытание с телефона или другого компьютера");

    // Holding the inspection keeps the automatic setup running for as long as the clock stands
    // still, so both refusals below meet it halfway through.
    link->scripted.hangs = [](const ScriptedWakeActions::Call &call) { return call.action == "power.inspect"; };
    RunningTask<void> automatic(client().configureAvailable());
    ASSERT_TRUE(client().automaticSetupRunning());
    EXPECT_EQ(failureMessage([&] { runTask(client().prepare(QStringLiteral("h1"))); }),
              "Автоматическая настройка ещё выполняется");
    EXPECT_EQ(failureMessage([&] { runTask(client().tryConfiguredWake(QStringLiteral("h1"))); }),
              "Настройка питания ещё выполняется");
    // A request that starts only after the first step needs time of its own to run out, so the
    // clock moves twice. The setup covers more than one computer here.
    advance(20s);
    advance(20s);
    ASSERT_TRUE(automatic.finish());
    EXPECT_FALSE(client().automaticSetupRunning());
}

TEST_F(ClientTest, AnAmtProfileWinsAndAWakeOnLanProfileMustFitTheOffer)
{
    // The AMT profile comes last and its configuration "x" fits nothing, yet it is chosen: the
    // configuration is compared for Wake-on-LAN profiles only. The plan still carries the
    // configuration the target itself reported.
    profiles["h2"] = Json::array({profileFor("h1", "wol", QString(64, QLatin1Char('e'))),
                                  profileFor("h1", "wol", configuration), profileFor("h1", "amt", QStringLiteral("x"))});
    const WakeCheckPlan plan = runTask(client().prepare(QStringLiteral("h1")));
    EXPECT_EQ(plan.route.method, WakeMethod::Amt);
    EXPECT_EQ(plan.route.mediator, "h2");
    EXPECT_EQ(plan.route.mediatorKey, keys.at("h2").publicKey());
    EXPECT_EQ(plan.route.targetKey, keys.at("h1").publicKey());
    EXPECT_EQ(plan.route.configuration, configuration);
    EXPECT_EQ(plan.generation, 1);

    // Without the AMT profile the first entry is passed over, because its 'e' configuration is not
    // the offered 'c', and the second is taken.
    profiles["h2"] = Json::array({profileFor("h1", "wol", QString(64, QLatin1Char('e'))), profileFor("h1", "wol", configuration)});
    EXPECT_EQ(runTask(client().prepare(QStringLiteral("h1"))).route.method, WakeMethod::Wol);

    // No listed profile fits now, so the client asks the devices to configure one. h2 and h3
    // refuse with certainty and the requester accepts.
    profiles["h2"] = Json::array({profileFor("h1", "wol", QString(64, QLatin1Char('e')))});
    configures["req"] = configuredBy("h1");
    link->scripted.calls.clear();
    EXPECT_EQ(runTask(client().prepare(QStringLiteral("h1"))).route.mediator, "req");
    // The order matters: every candidate is asked for its existing routes before any is asked to
    // configure one, the requester comes last in both rounds, and the target is not asked to
    // mediate for itself.
    EXPECT_EQ(asked(), (QStringList{"h1 power.inspect", "h1 power.offer", "h2 power.routes", "h3 power.routes",
                                    "req power.routes", "h2 power.configure", "h3 power.configure", "req power.configure"}));
}

TEST_F(ClientTest, PrepareStopsAtAnUncertainCandidateAndReportsNoMediator)
{
    // By default no device lists a profile and each refuses to configure. These are certain
    // refusals, so the client goes through all candidates before it reports that there is no
    // mediator.
    EXPECT_EQ(failureMessage([&] { runTask(client().prepare(QStringLiteral("h1"))); }),
              RemoteWakeClient::noMediator);

    // The true marks the outcome as unknown. The client must then end the whole check with that
    // message instead of trying the next device.
    link->scripted.answer = [this](const ScriptedWakeActions::Call &call) -> Json {
        if (call.action == "power.routes" && call.target == "h2")
            throw ResourceActionFailure(QStringLiteral("Результат неизвестен. Автоматического повтора нет."), true);
        return answerOf(call);
    };
    link->scripted.calls.clear();
    EXPECT_EQ(failureMessage([&] { runTask(client().prepare(QStringLiteral("h1"))); }),
              "Результат неизвестен. Автоматического повтора нет.");
    // Neither h3 nor any configure request follows the uncertain answer.
    EXPECT_EQ(asked().last(), "h2 power.routes");
}

TEST_F(ClientTest, OnlyTheFirstTwoOnlineComputersGetAutomaticRoutes)
{
    // h1 and h2 mediate for each other. h3 is online and permitted too, but it is third in the
    // device list and gets no record at all.
    configures["h2"] = configuredBy("h1");
    configures["h1"] = configuredBy("h2");
    runTask(client().configureAvailable());
    const Json first = automaticRecord("h1");
    EXPECT_EQ(first.at("phase"), "configured");
    EXPECT_EQ(first.at("route").at("mediator"), "h2");
    EXPECT_EQ(first.at("policy_generation"), 1);
    // Configuring a route proves nothing about the machine waking, so the record says so; only a
    // wake test yields a proof.
    EXPECT_EQ(first.at("physical_verified"), false);
    EXPECT_EQ(automaticRecord("h2").at("phase"), "configured");
    EXPECT_TRUE(automaticRecord("h3").is_null());
    for (const ScriptedWakeActions::Call &call : link->scripted.calls) {
        // Commands of the automatic setup carry an id of their own, unlike those of a manual
        // check. The id is asserted first because the next line dereferences it.
        ASSERT_TRUE(call.commandId);
        EXPECT_TRUE(call.commandId->startsWith("setup-"));
    }

    // Within 30 s nothing runs again; after, a configured host with the same binding is left alone.
    const std::size_t before = link->scripted.calls.size();
    runTask(client().configureAvailable());
    advance(30s);
    runTask(client().configureAvailable());
    EXPECT_EQ(link->scripted.calls.size(), before);
}

TEST_F(ClientTest, ATimedOutSetupIsBlockedForGood)
{
    link->deviceList = {host("h1")};
    // The inspection answers and the offer does not, so the setup stops at a request whose outcome
    // it cannot know. That makes the block uncertain.
    link->scripted.hangs = [](const ScriptedWakeActions::Call &call) { return call.action == "power.offer"; };
    RunningTask<void> running(client().configureAvailable());
    advance(15s);
    ASSERT_TRUE(running.finish());
    // Rethrows whatever the setup ended with. The setup keeps its failure in the record and must
    // itself end without one.
    running.result();
    const Json blocked = automaticRecord("h1");
    EXPECT_EQ(blocked.at("phase"), "blocked");
    EXPECT_EQ(blocked.at("uncertain"), true);
    EXPECT_EQ(blocked.at("reason"), "Настройка пути не подтверждена");

    // Even a new permission generation does not bring it back.
    link->scripted.hangs = nullptr;
    permit("h1", 2, now() + 86400 * 3);
    // Goes past the 30 s pause between runs, so that the silence that follows is owed to the
    // blocked record and not to the pause.
    advance(60s);
    link->scripted.calls.clear();
    runTask(client().configureAvailable());
    EXPECT_TRUE(link->scripted.calls.empty());
    EXPECT_EQ(automaticRecord("h1"), blocked);
}

TEST_F(ClientTest, AFailedSetupKeepsOnlyARefusalsOwnTextAsItsReason)
{
    link->deviceList = {host("h1")};
    std::function<Json()> inspecting;
    // Only the inspection is replaced, through a function that the loop below exchanges for each
    // case; the other actions keep their default answers.
    link->scripted.answer = [&](const ScriptedWakeActions::Call &call) {
        return call.action == "power.inspect" ? inspecting() : answerOf(call);
    };
    // The kind of failure decides the text. A ValidationFailure is shown in its own words, while a
    // relay status or a lost service is replaced by the general reason, so technical text does not
    // end up in the record. All three count as uncertain.
    const struct
    {
        const char *name;
        std::function<Json()> inspect;
        QString reason;
    } cases[] = {
        {"a refusal", []() -> Json { throw ValidationFailure(QStringLiteral("Устройство не в сети")); },
         "Устройство не в сети"},
        {"a relay answer", []() -> Json { throw RelayFailure(502, QStringLiteral("Bad Gateway")); },
         "Настройка пути не подтверждена"},
        {"a lost security service",
         []() -> Json { throw Failure(QStringLiteral("Служба безопасности недоступна: Connection refused")); },
         "Настройка пути не подтверждена"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        inspecting = c.inspect;
        // The cases share one client. The record of the previous case would keep h1 blocked, and
        // the 30 s pause would swallow the run, so both are cleared before each case.
        link->records.erase(automaticRouteSlot("h1"));
        advance(30s);
        runTask(client().configureAvailable());
        const Json blocked = automaticRecord("h1");
        // The default makes an absent field fail the comparison and name the case, where at()
        // would throw and end the whole test.
        EXPECT_EQ(blocked.value("phase", Json()), "blocked");
        EXPECT_EQ(blocked.value("uncertain", Json()), true);
        EXPECT_EQ(blocked.value("reason", Json()), c.reason.toStdString());
    }
}

TEST_F(ClientTest, ACertainFailureIsRetriedOnlyOnANewBinding)
{
    link->deviceList = {host("h1")};
    runTask(client().configureAvailable());
    const Json blocked = automaticRecord("h1");
    EXPECT_EQ(blocked.at("phase"), "blocked");
    // Every device refused with certainty, so the failure is not uncertain, and this is what
    // allows another attempt once the binding changes.
    EXPECT_EQ(blocked.at("uncertain"), false);
    EXPECT_EQ(blocked.at("reason"), RemoteWakeClient::noMediator.toStdString());

    advance(31s);
    link->scripted.calls.clear();
    runTask(client().configureAvailable());
    EXPECT_TRUE(link->scripted.calls.empty());

    // Another build binds anew and tries again under a new attempt.
    configures["req"] = configuredBy("h1");
    // The build is part of the binding, so this client sees a record bound to something else and
    // starts over under a new attempt. The clock does not move after the previous run, so the 30 s
    // pause belongs to each client and does not carry over.
    RemoteWakeClient upgraded(link, QStringLiteral("0.28.0+181"));
    runTask(upgraded.configureAvailable());
    const Json configured = automaticRecord("h1");
    EXPECT_EQ(configured.at("phase"), "configured");
    EXPECT_NE(configured.at("attempt"), blocked.at("attempt"));
    EXPECT_NE(configured.at("binding"), blocked.at("binding"));
}

TEST_F(ClientTest, AnInterruptedSetupResumesWithItsCommandIds)
{
    link->deviceList = {host("h1")};
    configures["req"] = configuredBy("h1");
    link->scripted.hangs = [](const ScriptedWakeActions::Call &call) { return call.action == "power.configure"; };
    {
        // The client lives only in this block and is disposed of while the configure request
        // hangs. The record is left pending, as when the application ends in the middle of a
        // setup.
        RemoteWakeClient interrupted(link);
        RunningTask<void> running(interrupted.configureAvailable());
        ASSERT_EQ(automaticRecord("h1").at("phase"), "pending");
        interrupted.dispose();
    }
    // The ids of everything asked before the interruption, the hanging request included, in the
    // order of asking.
    std::vector<std::optional<QString>> first;
    for (const ScriptedWakeActions::Call &call : link->scripted.calls)
        first.push_back(call.commandId);
    const Json pending = automaticRecord("h1");

    link->scripted.hangs = nullptr;
    link->scripted.calls.clear();
    RemoteWakeClient resumed(link);
    runTask(resumed.configureAvailable());
    // Checked first because the loop indexes the new calls by the old count. Equal ids at equal
    // positions mean that the resumed setup repeats the same commands and does not issue new ones,
    // and the attempt stays the same.
    ASSERT_GE(link->scripted.calls.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(link->scripted.calls[i].commandId, first[i]) << i;
    EXPECT_EQ(automaticRecord("h1").at("phase"), "configured");
    EXPECT_EQ(automaticRecord("h1").at("attempt"), pending.at("attempt"));

    // A pending record of another binding is not resumed.
    Json stale = pending;
    // With a foreign binding the client cannot know what the earlier setup did. It blocks the
    // computer as uncertain and leaves the other fields alone, the old attempt and binding among
    // them, which is why the expected record starts as a copy.
    stale["binding"] = std::string(64, 'f');
    link->records[automaticRouteSlot("h1")] = stale;
    advance(31s);
    RemoteWakeClient later(link);
    runTask(later.configureAvailable());
    Json expected = stale;
    expected["phase"] = "blocked";
    expected["uncertain"] = true;
    expected["reason"] = RemoteWakeClient::setupInterrupted.toStdString();
    EXPECT_EQ(automaticRecord("h1"), expected);
}

TEST_F(ClientTest, ThePowerMenuNeedsAConfiguredRoute)
{
    // Three ways to have no usable route: no record, a blocked one whose own reason is passed on,
    // and a configured one whose route lacks its fields. The last counts as no route and must not
    // fail on reading it.
    EXPECT_EQ(failureMessage([&] { runTask(client().tryConfiguredWake(QStringLiteral("h1"))); }),
              "Приложение ещё не нашло разрешённый путь включения");
    link->records[automaticRouteSlot("h1")] = Json{{"phase", "blocked"}, {"reason", "Устройство отказало: нет"}};
    EXPECT_EQ(failureMessage([&] { runTask(client().tryConfiguredWake(QStringLiteral("h1"))); }), "Устройство отказало: нет");
    link->records[automaticRouteSlot("h1")] = Json{{"phase", "configured"}, {"route", {{"kind", "wol"}}}};
    EXPECT_EQ(failureMessage([&] { runTask(client().tryConfiguredWake(QStringLiteral("h1"))); }),
              "Приложение ещё не нашло разрешённый путь включения");
    // A refused press must give back the busy state, or every later press would be turned away.
    EXPECT_FALSE(client().busy());
}

TEST_F(ClientTest, AnAwakeComputerIsConnectedWithoutASignal)
{
    link->deviceList = {host("h1")};
    profiles["h2"] = Json::array();
    configures["req"] = configuredBy("h1");
    runTask(client().configureAvailable());
    // Drops the calls of the setup, so that the list below holds what the press alone asked.
    link->scripted.calls.clear();
    const WakeObservation observed = runTask(client().tryConfiguredWake(QStringLiteral("h1")));
    EXPECT_EQ(observed.target, "h1");
    // The press probes first. The computer answers, so nothing is reserved or signalled, and the
    // attempt is still recorded as connected.
    EXPECT_EQ(asked(), QStringList{"h1 power.probe"});
    EXPECT_EQ(link->records.at(explicitWakeSlot("h1")).at("phase"), "connected");
}

TEST_F(ClientTest, ASleepingComputerIsSignalledOnceAndWatchedUntilItAnswers)
{
    link->deviceList = {host("h1")};
    configures["req"] = configuredBy("h1");
    // Puts a verified target beside the automatic route, because the wake-before-send further down
    // needs one: without it the refusal there could come from the lack of a proof.
    verify(*link, routeTo("h1", keys.at("h1").publicKey()), now(), 100);
    ASSERT_TRUE(waitUntil([&] { return client().loaded(); }));
    runTask(client().configureAvailable());
    // The setup got its route by configuring. From here on the mediator also lists the profile, so
    // the press finds it there when it looks for the route again.
    profiles["req"] = Json::array({profileFor("h1", "wol", configuration)});
    asleep = true;
    QStringList progress;
    RunningTask<WakeObservation> waking(
        client().tryConfiguredWake(QStringLiteral("h1"), [&](QString text) { progress << text; }));
    EXPECT_TRUE(client().busy());
    // The registered guard reports the account as blocked for as long as the wake runs.
    EXPECT_TRUE(link->guards.begin()->second());
    EXPECT_EQ(signalCount, 1);
    // While it waits, a second press and a wake-before-send of the verified computer are refused
    // and signal nothing.
    const RunningTask<WakeObservation> pressed(client().tryConfiguredWake(QStringLiteral("h1")));
    EXPECT_EQ(failureMessage([&] { pressed.result(); }), "Настройка питания ещё выполняется");
    // The proof still holds, so the refusal that follows comes from the wake under way, whatever
    // its text says.
    ASSERT_TRUE(client().canWake(QStringLiteral("h1")));
    const RunningTask<void> sending(client().execute(QStringLiteral("h1"), QStringLiteral("command-0000000001"),
                                                     Json::object(), [](QString, Json) -> QCoro::Task<> { co_return; }));
    EXPECT_EQ(failureMessage([&] { sending.result(); }), "Сначала проверьте удалённый запуск этого компьютера");
    EXPECT_EQ(signalCount, 1);
    const Json accepted = link->records.at(explicitWakeSlot("h1"));
    EXPECT_EQ(accepted.at("phase"), "signal_accepted");
    EXPECT_EQ(progress, QStringList{"Сигнал отправлен. Ждём подключения компьютера"});
    // The computer stays asleep for 3 s and then answers the probe one second later. The wait goes
    // on without a second signal.
    advance(3s);
    asleep = false;
    advance(1s);
    ASSERT_TRUE(waking.finish());
    EXPECT_EQ(waking.result().target, "h1");
    EXPECT_FALSE(client().busy());
    EXPECT_EQ(link->records.at(explicitWakeSlot("h1")).at("phase"), "connected");
    // The phase moves on under the same id, so the record describes one press from its signal to
    // the connection.
    EXPECT_EQ(link->records.at(explicitWakeSlot("h1")).at("id"), accepted.at("id"));

    // The next press draws a new signal id.
    asleep = true;
    RunningTask<WakeObservation> again(client().tryConfiguredWake(QStringLiteral("h1")));
    EXPECT_NE(link->records.at(explicitWakeSlot("h1")).at("id"), accepted.at("id"));
    // Steps of one second let a wait that begins after one probe come due in the next step. After
    // 30 s without an answer the press gives up; the signal was accepted, so the message speaks of
    // an unconfirmed start.
    for (int second = 0; second < 30; ++second)
        advance(1s);
    ASSERT_TRUE(again.finish());
    EXPECT_EQ(failureMessage([&] { again.result(); }), "Сигнал принят, но включение компьютера не подтверждено");
    // One signal for each of the two presses: the unanswered wait did not send another.
    EXPECT_EQ(signalCount, 2);
}

TEST_F(ClientTest, AnEarlierPressIsResumedOnlyThroughItsJournaledSignal)
{
    link->deviceList = {host("h1")};
    configures["req"] = configuredBy("h1");
    runTask(client().configureAvailable());
    const Json route = automaticRecord("h1").at("route");
    const QString binding = WakeRoute::fromJson(route)->binding();
    const QString earlierId = QStringLiteral("button-wake-") + QString(48, QLatin1Char('1'));
    // Asleep, so that the first probe fails and the earlier press has to be dealt with; an awake
    // computer would be connected at once.
    asleep = true;

    // The earlier press belongs to another route. Its signal cannot be looked up over this one, so
    // the client refuses and sends nothing.
    link->records[explicitWakeSlot("h1")] = Json{{"id", earlierId.toStdString()}, {"binding", "other"}, {"phase", "attempted"}};
    EXPECT_EQ(failureMessage([&] { runTask(client().tryConfiguredWake(QStringLiteral("h1"))); }),
              "Нужно сверить прежнюю попытку включения");
    // An earlier press of the binding without its id: a new id, which no mediator journaled.
    link->records[explicitWakeSlot("h1")] = Json{{"binding", binding.toStdString()}, {"phase", "attempted"}};
    EXPECT_EQ(failureMessage([&] { runTask(client().tryConfiguredWake(QStringLiteral("h1"))); }),
              "Прежняя попытка включения требует проверки; новый сигнал не отправлен");
    EXPECT_EQ(signalCount, 0);
    link->records[explicitWakeSlot("h1")] = Json{{"id", earlierId.toStdString()}, {"binding", "other"}, {"phase", "attempted"}};

    // The binding now fits and the id is known, but no mediator has the signal in its journal.
    // Whether it was ever sent stays open, so a new one is still refused.
    link->records[explicitWakeSlot("h1")]["binding"] = binding.toStdString();
    EXPECT_EQ(failureMessage([&] { runTask(client().tryConfiguredWake(QStringLiteral("h1"))); }),
              "Прежняя попытка включения требует проверки; новый сигнал не отправлен");
    EXPECT_EQ(signalCount, 0);

    // Now the requester's journal knows the id. The client sends the signal command again under
    // that same id and skips the reservation, so the earlier press is continued and no second one
    // begins.
    link->scripted.journaled[earlierId] = QStringLiteral("req");
    link->scripted.calls.clear();
    RunningTask<WakeObservation> resumed(client().tryConfiguredWake(QStringLiteral("h1")));
    const std::vector<ScriptedWakeActions::Call> sent = link->scripted.of("power.signal");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].commandId, earlierId);
    EXPECT_TRUE(link->scripted.of("power.reserve").empty());
    asleep = false;
    advance(1s);
    ASSERT_TRUE(resumed.finish());
    EXPECT_EQ(resumed.result().target, "h1");
}

TEST_F(ClientTest, AProofNearItsEndIsRenewedToThePermissionsExpiry)
{
    const WakeRoute route = routeTo("h1", keys.at("h1").publicKey());
    // The proof holds for 20 more hours and the permission for 72, so the load moves the expiry to
    // the permission's end. Tests that verify with 100 hours start with a proof that already
    // outlasts the permission.
    verify(*link, route, now(), 20);
    const std::int64_t permitted = now() + 3 * 86400;
    RemoteWakeClient &loaded = client();
    ASSERT_TRUE(waitUntil([&] { return loaded.loaded(); }));
    ASSERT_TRUE(loaded.canWake(QStringLiteral("h1")));
    EXPECT_EQ(loaded.target("h1")->proof.expires, WakeTime::fromUnixMs(permitted * 1000));
    EXPECT_EQ(loaded.modesFor("h1"), std::set<WakeMode>{WakeMode::Sleep});
    // The new expiry has to appear in the test record and in the target record's entry for the
    // mode, not just in the target held in memory; otherwise the next load would read the old one.
    EXPECT_EQ(link->records.at("wake-test-1").at("expires"), WakeTime::fromUnixMs(permitted * 1000).text().toStdString());
    EXPECT_EQ(link->records.at(targetSlot("h1")).at("proofs").at("sleep").at("expires"),
              link->records.at("wake-test-1").at("expires"));
}

TEST_F(ClientTest, ARenewalKeepsWhatACheckOrAWakeTestWroteMeanwhile)
{
    const WakeRoute route = routeTo("h1", keys.at("h1").publicKey());
    WakeRoute moved = route;
    // Another mediator gives another binding, so a proof over this route says nothing about the
    // first one.
    moved.mediator = QStringLiteral("h3");
    const WakeTime at = WakeTime::fromUnixMs(now() * 1000);
    const WakeProof overMoved = WakeProof::fresh(moved.binding(), QStringLiteral("wake-test-2"), WakeMode::Hibernate, at);
    const WakeProof overRoute = WakeProof::fresh(route.binding(), QStringLiteral("wake-test-3"), WakeMode::Hibernate, at);
    // A target record as a later wake test would leave it, with the hibernate proof alone. Cases
    // that keep the sleep proof add it themselves.
    const auto keptBy = [](const WakeRoute &kept, const WakeProof &proof) {
        return Json{{"route", kept.toJson()},
                    {"proof", proof.toJson()},
                    {"proofs", Json{{"hibernate", proof.toJson()}}},
                    {"policy_generation", 1},
                    {"stale", false}};
    };
    const struct
    {
        const char *name;
        std::function<void(Json &)> change;
        std::optional<WakeProof> usable;
        // The renewed sleep proof still stands among the record's proofs, and is renewed there.
        bool sleepRenewed = false;
    } cases[] = {
        {"a check marked the target stale", [](Json &record) { record["stale"] = true; }, std::nullopt},
        {"a wake test kept another route", [&](Json &record) { record = keptBy(moved, overMoved); }, overMoved},
        {"a wake test kept another proof over the route", [&](Json &record) { record = keptBy(route, overRoute); },
         overRoute},
        // As the wake test keeps it: the sleep proof stays beside the latest, of another mode.
        {"a wake test of another mode kept its proof beside the renewed one",
         [&](Json &record) {
             // Copied before the next line replaces the record it comes from.
             const Json sleep = record.at("proofs").at("sleep");
             record = keptBy(route, overRoute);
             record["proofs"]["sleep"] = sleep;
         },
         overRoute, true},
        // The renewal's permission is no longer the one the record was kept under.
        {"a wake test under a newer permission kept its proof beside the renewed one",
         [&](Json &record) {
             const Json sleep = record.at("proofs").at("sleep");
             record = keptBy(route, overRoute);
             record["proofs"]["sleep"] = sleep;
             record["policy_generation"] = 2;
         },
         overRoute},
    };
    // The load renews the proof; its write of the renewed test record, or of the target record
    // read again, waits while the target record changes.
    const std::pair<const char *, QString> writes[] = {{"the test record", QStringLiteral("wake-test-1")},
                                                        {"the target record", targetSlot("h1")}};
    // Each of the five changes is tried at both points where the renewal can be overtaken: before
    // its test record is written and before its target record is.
    for (const auto &[written, held] : writes) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(written) + ", " + c.name);
            // A new client for each round, since only a new load renews the proof. verify() then
            // writes the records afresh and so removes what the previous round changed.
            m_client.reset();
            verify(*link, route, now(), 20);
            link->heldSlot = held;
            link->letGo = std::make_shared<Completion>();
            link->heldWrites = 0;
            RemoteWakeClient &loading = client();
            // The renewal has decided on its new expiry and now stands before the held write.
            // Changing the target record any earlier would let the load simply read the changed
            // one.
            ASSERT_TRUE(waitUntil([&] { return link->heldWrites == 1; }));
            c.change(link->records.at(targetSlot("h1")));
            // Taken after the change: whatever the other side wrote has to survive in full.
            Json expected = link->records.at(targetSlot("h1"));
            link->letGo->complete();
            ASSERT_TRUE(waitUntil([&] { return loading.loaded(); }));

            // The one change the renewal may add is the expiry of its own sleep proof, when that
            // proof still stands under the same permission generation. With policy_generation 2
            // the record must stay exactly as it was written.
            if (c.sleepRenewed)
                expected["proofs"]["sleep"]["expires"] = link->records.at("wake-test-1").at("expires");
            EXPECT_EQ(link->records.at(targetSlot("h1")), expected);
            const std::optional<VerifiedWakeTarget> usable = loading.target(QStringLiteral("h1"));
            EXPECT_EQ(usable.has_value(), c.usable.has_value());
            // Both are checked because a failed expectation above does not stop the test, and an
            // empty optional must not be dereferenced.
            if (usable && c.usable) {
                EXPECT_EQ(usable->proof.toJson(), c.usable->toJson());
                EXPECT_EQ(usable->route.binding(), c.usable->binding);
            }
            if (c.sleepRenewed)
                EXPECT_EQ(loading.modesFor(QStringLiteral("h1")), (std::set<WakeMode>{WakeMode::Sleep, WakeMode::Hibernate}));
        }
    }
}

TEST_F(ClientTest, ALoadWhoseScopeEndsDuringARenewalReadsNoMore)
{
    verify(*link, routeTo("h1", keys.at("h1").publicKey()), now(), 20);
    link->heldSlot = QStringLiteral("wake-test-1");
    RemoteWakeClient &loading = client();
    // Keeps hold of this very load, so that the wait below ends with it even if the client has
    // begun something else by then.
    const std::shared_ptr<Completion> load = loading.loading();
    ASSERT_TRUE(waitUntil([&] { return link->heldWrites == 1; }));
    // The scope changes first and the client hears of it second, while the load is still stopped
    // at its write. When that write is let go the load has to end without reading the target
    // record again.
    link->relayDouble.scopeNow.signedIn = false;
    loading.linkChanged();
    const int readsBefore = link->heldReads;
    link->letGo->complete();
    ASSERT_TRUE(waitUntil([&] { return load->completed(); }));

    EXPECT_EQ(link->heldReads, readsBefore);
    EXPECT_FALSE(loading.loaded());
}

TEST_F(ClientTest, ARefreshKeepsTheProofAWakeTestKeptDuringItsRenewal)
{
    const WakeRoute route = routeTo("h1", keys.at("h1").publicKey());
    ScriptedWakeRoute target(link->relayDouble, link->scripted, route);
    // The first probe shows the computer before the test. From the second on it has slept, with
    // the counter at 5 and the sleep of the prepared test confirmed, which is what the wake test
    // waits for.
    target.state = [](int probe) {
        if (probe == 0)
            return TargetState{};
        return TargetState{.sleepCounter = 5, .preparedTest = QStringLiteral("armed"), .confirmedMode = QStringLiteral("sleep")};
    };
    // A permission that ends before the proof: the load leaves the proof as it is.
    permit("h1", 1, now() + 3 * 3600);
    // Permission for 3 hours against a proof of 20: the load has nothing to extend. The renewal is
    // thereby left to the refresh that this test wants to hold.
    verify(*link, route, now(), 20);
    RemoteWakeClient &loaded = client();
    ASSERT_TRUE(waitUntil([&] { return loaded.loaded(); }));

    // The refresh renews the proof; its write of the renewed test record waits while a wake test
    // keeps a new proof over the same route.
    permit("h1", 1, now() + 3 * 86400);
    // Set only after the load, so that it is the refresh whose write waits. The wake test writes
    // its proof under a test id of its own and passes.
    link->heldSlot = QStringLiteral("wake-test-1");
    loaded.linkChanged();
    ASSERT_TRUE(waitUntil([&] { return link->heldWrites == 1; }));
    RunningTask<WakeProof> testing(loaded.test(WakeCheckPlan{route, Json::object(), 1}, WakeMode::Sleep));
    // The limit of 600 s only keeps a wake test that never ends from hanging the run; the
    // assertion below reports that case.
    for (int second = 0; second < 600 && !testing.done(); ++second)
        advance(1s);
    ASSERT_TRUE(testing.done());
    const WakeProof kept = testing.result();
    ASSERT_EQ(loaded.target(QStringLiteral("h1"))->proof.toJson(), kept.toJson());
    int changes = 0;
    // Connected after the wake test has ended, so its changes are not counted and the first one
    // seen comes from the refresh.
    QObject::connect(&loaded, &RemoteWakeClient::changed, [&changes] { ++changes; });
    link->letGo->complete();
    ASSERT_TRUE(waitUntil([&] { return changes > 0; }));

    // The refresh began from the old proof. Neither the record nor the client's memory may fall
    // back to it once the newer one is kept.
    EXPECT_EQ(link->records.at(targetSlot("h1")).at("proof"), kept.toJson());
    ASSERT_TRUE(loaded.canWake(QStringLiteral("h1")));
    EXPECT_EQ(loaded.target(QStringLiteral("h1"))->proof.toJson(), kept.toJson());
}

TEST_F(ClientTest, AProofIsKeptWhenThePermissionEndsSooner)
{
    const WakeRoute route = routeTo("h1", keys.at("h1").publicKey());
    permit("h1", 1, now() + 3600);
    // The permission ends in one hour and the proof in 20. A renewal may only lengthen a proof, so
    // the record has to stay unchanged.
    verify(*link, route, now(), 20);
    const Json before = link->records.at(targetSlot("h1"));
    RemoteWakeClient &loaded = client();
    ASSERT_TRUE(waitUntil([&] { return loaded.loaded(); }));
    EXPECT_EQ(link->records.at(targetSlot("h1")), before);
    ASSERT_TRUE(loaded.canWake(QStringLiteral("h1")));

    // It holds until its own expiry, then no longer.
    advance(21h);
    EXPECT_FALSE(loaded.canWake(QStringLiteral("h1")));
}

TEST_F(ClientTest, ARevokedHostCannotBeWokenAndSigningInAgainReloads)
{
    verify(*link, routeTo("h1", keys.at("h1").publicKey()), now(), 100);
    RemoteWakeClient &loaded = client();
    ASSERT_TRUE(waitUntil([&] { return loaded.loaded(); }));
    EXPECT_TRUE(loaded.canWake(QStringLiteral("h1")));
    EXPECT_FALSE(loaded.canWake(std::nullopt));
    EXPECT_FALSE(loaded.canWake(QString()));
    // The device list is read at the question itself: revoking the computer takes effect without
    // linkChanged(), and so does putting it back.
    link->deviceList = {host("h1", true, true)};
    EXPECT_FALSE(loaded.canWake(QStringLiteral("h1")));
    link->deviceList = {host("h1")};

    // A scope that changed refuses at once, before the client hears of it.
    link->relayDouble.scopeNow.trusted = false;
    EXPECT_FALSE(loaded.canWake(QStringLiteral("h1")));
    link->relayDouble.scopeNow.trusted = true;
    link->relayDouble.scopeNow.deviceId = QStringLiteral("req2");
    EXPECT_FALSE(loaded.canWake(QStringLiteral("h1")));
    link->relayDouble.scopeNow.deviceId = QStringLiteral("req");
    ASSERT_TRUE(loaded.canWake(QStringLiteral("h1")));

    // Signing out drops the targets from memory, not just the answer of canWake. After signing in
    // again they come back from the journal, through a new load.
    link->relayDouble.scopeNow.signedIn = false;
    loaded.linkChanged();
    EXPECT_FALSE(loaded.canWake(QStringLiteral("h1")));
    EXPECT_FALSE(loaded.target("h1"));
    link->relayDouble.scopeNow.signedIn = true;
    loaded.linkChanged();
    ASSERT_TRUE(waitUntil([&] { return loaded.loaded(); }));
    EXPECT_TRUE(loaded.canWake(QStringLiteral("h1")));
}

TEST_F(ClientTest, AManualCheckKeepsTheAutomaticSetupAndItsCommandIdsOut)
{
    link->deviceList = {host("h1")};
    configures["req"] = configuredBy("h1");
    // Only an inspection without a command id hangs, which is the one of the manual check. The
    // automatic setup would pass, so its silence below comes from the client holding it back.
    link->scripted.hangs = [](const ScriptedWakeActions::Call &call) { return call.action == "power.inspect" && !call.commandId; };
    link->scripted.hangFor = 5s;
    RunningTask<WakeCheckPlan> manual(client().prepare(QStringLiteral("h1")));
    // While the check runs, the automatic setup starts nothing and keeps its turn for later.
    runTask(client().configureAvailable());
    EXPECT_FALSE(client().automaticSetupRunning());
    EXPECT_TRUE(automaticRecord("h1").is_null());
    advance(5s);
    ASSERT_TRUE(manual.finish());
    EXPECT_EQ(manual.result().route.mediator, "req");
    for (const ScriptedWakeActions::Call &call : link->scripted.calls)
        EXPECT_FALSE(call.commandId) << call.action.toStdString();

    link->scripted.calls.clear();
    // Only 5 s have passed since the setup was turned away. It runs nevertheless, so a run held
    // back by a check does not start the 30 s pause.
    runTask(client().configureAvailable());
    const Json configured = automaticRecord("h1");
    ASSERT_EQ(configured.value("phase", Json()), "configured");
    const QString attempt = configured.at("attempt").get<QString>();
    ASSERT_FALSE(link->scripted.calls.empty());
    // An id follows from the attempt, the position in the order of asking, the target and the
    // action. An interrupted setup can thus arrive at its old ids again, provided it asks in the
    // same order under the same attempt.
    for (std::size_t n = 0; n < link->scripted.calls.size(); ++n) {
        const ScriptedWakeActions::Call &call = link->scripted.calls[n];
        EXPECT_EQ(call.commandId, setupCommandId(attempt, std::int64_t(n), call.target, call.action)) << n;
    }
}

TEST_F(ClientTest, ACheckStopsWhereTheTargetsOfferOrPermissionDoesNotHold)
{
    const QString other(64, QLatin1Char('e'));
    const Json proof{{"body", "o"}, {"signature", "s"}};
    // Empty means the default offer. A case fills it to spoil the offer alone and leave the other
    // answers as they are.
    std::optional<Json> offered;
    link->scripted.answer = [&](const ScriptedWakeActions::Call &call) {
        return call.action == "power.offer" && offered ? *offered : answerOf(call);
    };
    // The first four cases spoil the offer, the next two the shape of the permission reply and the
    // last two what a well-formed permission allows. The message tells these three groups apart.
    const struct
    {
        const char *name;
        std::function<void()> arrange;
        QString failure;
    } cases[] = {
        {"an offer without its proof", [&] { offered = Json{{"configuration", configuration.toStdString()}}; },
         "Не подтверждены настройки компьютера"},
        {"an offer whose proof is no object",
         [&] { offered = Json{{"configuration", configuration.toStdString()}, {"offer_proof", "proof"}}; },
         "Не подтверждены настройки компьютера"},
        {"an offer without its configuration", [&] { offered = Json{{"offer_proof", proof}}; },
         "Не подтверждены настройки компьютера"},
        {"an offer of another configuration than the inspection",
         [&] { offered = Json{{"configuration", other.toStdString()}, {"offer_proof", proof}}; },
         "Не подтверждены настройки компьютера"},
        {"a permission reply without its signed record",
         [&] { link->relayDouble.replies["/api/wake-permission/h1"] = [] { return JsonObject{{"saved", true}}; }; },
         "Не подтверждено разрешение цели"},
        {"a permission reply whose signed record is no object",
         [&] { link->relayDouble.replies["/api/wake-permission/h1"] = [] { return JsonObject{{"signed", "signed"}}; }; },
         "Не подтверждено разрешение цели"},
        {"a permission switched off", [&] { permit("h1", 1, now() + 86400, false); },
         "Разрешение или конфигурация цели изменились"},
        {"a permission of another configuration", [&] { permit("h1", 1, now() + 86400, true, other); },
         "Разрешение или конфигурация цели изменились"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have changed either the offer or the permission, so both are
        // restored before this case spoils one of them.
        offered.reset();
        permit("h1", 1, now() + 86400);
        c.arrange();
        link->scripted.calls.clear();
        EXPECT_EQ(failureMessage([&] { runTask(client().prepare(QStringLiteral("h1"))); }), c.failure);
        // No mediator is asked for a target that does not hold.
        EXPECT_EQ(asked(), (QStringList{"h1 power.inspect", "h1 power.offer"}));
    }
}

TEST_F(ClientTest, ACheckThatFindsTheTargetChangedSetsItsRouteStale)
{
    WakeRoute route = routeTo("h1", keys.at("h1").publicKey());
    // The record was verified under configuration 'e', while the computer now reports 'c'. The
    // load does not ask the computer, so the target counts as usable until a check finds the
    // difference.
    route.configuration = QString(64, QLatin1Char('e'));
    verify(*link, route, now(), 100);
    RemoteWakeClient &loaded = client();
    ASSERT_TRUE(waitUntil([&] { return loaded.loaded(); }));
    ASSERT_TRUE(loaded.canWake(QStringLiteral("h1")));
    configures["req"] = configuredBy("h1");

    // The check itself succeeds, with a new route through the requester. Marking the old target
    // stale is a side effect, and it must reach both the memory and the record, or the next load
    // would bring the target back.
    EXPECT_EQ(runTask(loaded.prepare(QStringLiteral("h1"))).route.configuration, configuration);
    EXPECT_FALSE(loaded.canWake(QStringLiteral("h1")));
    EXPECT_TRUE(loaded.modesFor(QStringLiteral("h1")).empty());
    EXPECT_EQ(link->records.at(targetSlot("h1")).at("stale"), true);
}

TEST_F(ClientTest, ALoadLeavesStaleTargetsOutAndAFailedLoadStaysUnloaded)
{
    verify(*link, routeTo("h1", keys.at("h1").publicKey()), now(), 100);
    link->records[targetSlot("h1")]["stale"] = true;
    RemoteWakeClient &loaded = client();
    ASSERT_TRUE(waitUntil([&] { return loaded.loaded(); }));
    EXPECT_FALSE(loaded.canWake(QStringLiteral("h1")));

    link->records[targetSlot("h1")]["stale"] = false;
    // The flag works on journals handed out from now on. Signing out and in is what makes the
    // client load again, this time against a vault that refuses.
    link->journalFails = true;
    link->relayDouble.scopeNow.signedIn = false;
    loaded.linkChanged();
    link->relayDouble.scopeNow.signedIn = true;
    loaded.linkChanged();
    // Waits for the load to end and not for loaded(), which stays false after a failure. A failed
    // load must still complete, or whoever waits for it would wait for good.
    ASSERT_TRUE(waitUntil([&] { return loaded.loading()->completed(); }));
    EXPECT_FALSE(loaded.loaded());
    EXPECT_FALSE(loaded.canWake(QStringLiteral("h1")));

    // A failed load is not tried again by itself here: it takes another change of scope, after
    // which the same records load.
    link->journalFails = false;
    link->relayDouble.scopeNow.signedIn = false;
    loaded.linkChanged();
    link->relayDouble.scopeNow.signedIn = true;
    loaded.linkChanged();
    ASSERT_TRUE(waitUntil([&] { return loaded.loaded(); }));
    EXPECT_TRUE(loaded.canWake(QStringLiteral("h1")));
}

TEST_F(ClientTest, ALoadSkipsTargetsWithoutAWholeRecordAndKeepsTheRest)
{
    verify(*link, routeTo("h1", keys.at("h1").publicKey()), now(), 100);
    const Json whole = link->records.at(targetSlot("h1"));
    Json withoutRoute = whole;
    withoutRoute.erase("route");
    Json unreadableProof = whole;
    // Well-formed JSON whose expiry is no time. Such a record must cost the load this one target
    // and not end it.
    unreadableProof["proof"]["expires"] = "soon";
    link->records[targetSlot("h3")] = withoutRoute;
    link->records[targetSlot("h4")] = unreadableProof;
    // h2 is listed without a record.
    link->records[verifiedTargetsSlot()] = Json{{"items", Json::array({"h2", "h3", "h4", "h1"})}};
    // h4 has to be among the devices, otherwise it would be refused as unknown and its unreadable
    // proof would not be tested.
    link->deviceList = {host("h1"), host("h2"), host("h3"), host("h4")};
    RemoteWakeClient &loaded = client();
    ASSERT_TRUE(waitUntil([&] { return loaded.loaded(); }));
    EXPECT_TRUE(loaded.canWake(QStringLiteral("h1")));
    for (const char *skipped : {"h2", "h3", "h4"})
        EXPECT_FALSE(loaded.canWake(QString::fromLatin1(skipped))) << skipped;
}

TEST_F(ClientTest, ExpiringProofsAreRefreshedAtMostEveryHalfHour)
{
    // A permission that ends before the proof: the proof is never renewed and stays due.
    permit("h1", 1, now() + 3 * 3600);
    verify(*link, routeTo("h1", keys.at("h1").publicKey()), now(), 20);
    const QString path = QStringLiteral("/api/wake-permission/h1");
    // Counts the permission requests for h1. The load makes some of its own, so the steps below
    // compare with the count after it.
    const auto asks = [&] { return std::count(link->relayDouble.calls.begin(), link->relayDouble.calls.end(), path); };
    RemoteWakeClient &loaded = client();
    ASSERT_TRUE(waitUntil([&] { return loaded.loaded(); }));
    const auto byLoad = asks();

    // The first change after the load asks at once, since the half hour runs from the last refresh
    // and not from the load.
    loaded.linkChanged();
    ASSERT_TRUE(waitUntil([&] { return asks() == byLoad + 1; }));
    // Neither a second change at the same moment nor one 1799 s later asks again. One more second
    // makes 1800, and the next change does.
    loaded.linkChanged();
    advance(1799s);
    loaded.linkChanged();
    EXPECT_EQ(asks(), byLoad + 1);
    advance(1s);
    loaded.linkChanged();
    ASSERT_TRUE(waitUntil([&] { return asks() == byLoad + 2; }));
    EXPECT_TRUE(loaded.canWake(QStringLiteral("h1")));
}

} // namespace
} // namespace brevanta::test
