/*
 * Tests that a command for a sleeping computer is saved before any wake signal goes out and is
 * handed over only once that computer answers as ready. The first tests use FrozenWakeRequests
 * alone and damage or fill its records; the later ones run RemoteWakeClient over VaultClientLink,
 * which joins a real vault to a scripted relay, scripted actions and a scripted clock. Test and
 * client exchange saved state through vault records under one scope, so a test can prepare records
 * before its first client() call and read the outcome afterwards. A task that waits on the clock
 * needs drive() or settle() to move it.
 */
#include "app/common/base64.h"
#include "app/wake/frozen_wake_requests.h"
#include "app/wake/remote_wake_client.h"
#include "app/wake/vault_wake_journal.h"
#include "app/wake/wake_digest.h"
#include "app/wake/wake_identifiers.h"
#include "tests/app/wake/running_task.h"
#include "tests/app/wake/scripted_wake_link.h"
#include "tests/app/wake/scripted_wake_target.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

const QString targetHost = QStringLiteral("tgt");

// The link of a requester "req" in net1 whose wake records live in the real keystead's vault, and
// whose mediator "med" and target "tgt" are scripted.
class VaultClientLink final : public WakeClientLink
{
public:
    VaultClientLink(QString profile) : m_profile(std::move(profile)) {}

    RelayClient &relay() override { return relayDouble; }
    JsonArray devices() const override { return deviceList; }
    // Each call opens the vault anew from the same profile. Journals therefore share records
    // through the store and not through an object: what one writes, another made with the same
    // scope can read.
    std::unique_ptr<PowerJournal> journal(QString scope) override
    {
        return std::make_unique<VaultPowerJournal>(VaultWakeJournal(vault(), std::move(scope)));
    }
    WakeDeviceActions &actions() override { return scripted; }
    QCoro::Task<Json> inspect() override { co_return Json::object(); }
    // The guard is neither kept nor called, so a change of account plays no part in these tests.
    void registerAccountGuard(const void *, std::function<bool()>) override {}
    void unregisterAccountGuard(const void *) override {}

    DeviceVault vault() const { return DeviceVault(m_profile, relayDouble.relayBaseUrl().toString(), true); }

    ScriptedWakeRelay relayDouble;
    ScriptedWakeActions scripted;
    JsonArray deviceList{Json{{"id", "tgt"}, {"kind", "host"}, {"online", false}, {"trusted", true}, {"revoked", false}}};

private:
    QString m_profile;
};

class WakeBeforeSendTest : public ::testing::Test
{
protected:
    // The members are complete when this body runs, so the link already has its profile, and
    // serving starts before a test body first touches the vault.
    WakeBeforeSendTest() { broker.serve(); }

    // This must equal the scope the client asks the link for. With another address, network or
    // requester, the test would look at different records from the client's, and a check that
    // nothing was saved would pass for the wrong reason.
    QString scope() const { return wakeScope(QStringLiteral("https://relay.example/"), QStringLiteral("net1"), QStringLiteral("req")); }
    VaultPowerJournal journal() const { return VaultPowerJournal(VaultWakeJournal(link->vault(), scope())); }
    std::int64_t nowMs() const { return link->relayDouble.clock().wallMs(); }

    // A saved request {"route", "body"} whose JSON text is exactly `bytes` long.
    static Json requestOfBytes(std::int64_t bytes, const QString &commandId = QStringLiteral("command-0000000001"))
    {
        // The request is measured with an empty text first and then padded. An x needs no JSON
        // escape, so each one adds exactly one byte, and a longer id shortens the text but leaves
        // the total alone. `bytes` must not be smaller than the empty request: a negative
        // difference would become a huge std::size_t.
        Json request{{"route", "/api/commands"}, {"body", {{"command_id", commandId.toStdString()}, {"text", ""}}}};
        const auto frame = std::int64_t(plainJson(request).size());
        request["body"]["text"] = std::string(std::size_t(bytes - frame), 'x');
        return request;
    }

    // The target's route, proven by a sleep test an hour ago, as the wake test leaves it.
    void proveRoute()
    {
        const WakeProof proof = WakeProof::fresh(target.route.binding(), QStringLiteral("wake-") + QString(48, u'1'),
                                                 WakeMode::Sleep, WakeTime::fromUnixMs(nowMs() - 3'600'000));
        // The test record carries the proof's own fields beside the phase. UnrecordedProofTest
        // shows that both are needed: a bare phase, or a mode that differs from the proof's, stops
        // the wake.
        Json test{{"phase", "verified"}};
        test.update(proof.toJson());
        const VaultPowerJournal records = journal();
        runTask(records.write(proof.testId, test));
        // The target's slot holds the latest proof under "proof" and one proof per mode under
        // "proofs", the same shape that the client itself leaves after a wake test. Only sleep is
        // proven here.
        runTask(records.write(targetSlot(targetHost), Json{{"route", target.route.toJson()},
                                                     {"proof", proof.toJson()},
                                                     {"proofs", {{"sleep", proof.toJson()}}},
                                                     {"policy_generation", 1},
                                                     {"stale", false}}));
        // The inner braces make the array ["tgt"]: the JSON library reads a braced list as an
        // object only when every element is a pair that starts with a string.
        runTask(records.write(verifiedTargetsSlot(), Json{{"items", {"tgt"}}}));
    }

    // The client is made on the first call and then kept. Records that it should find while
    // loading, such as those of proveRoute(), have to be written before that call.
    RemoteWakeClient &client()
    {
        if (!m_client) {
            m_client = std::make_unique<RemoteWakeClient>(link);
            // This is an EXPECT because GoogleTest's ASSERT macros return without a value and so
            // cannot stand in a function that returns a reference. A load that takes longer than
            // 20 s is reported, and the test goes on.
            EXPECT_TRUE(waitUntil([this] { return m_client->loading()->completed(); }, 20s));
        }
        return *m_client;
    }

    // Moves the clock on, a second at a time, whenever `running` waits for it.
    template <typename T>
    void settle(const RunningTask<T> &running)
    {
        // The limit of 2000 steps of one second gives a task at most 2000 s of scripted time, well
        // above the 180 s that the longest wait here takes. A task that never ends therefore
        // cannot loop forever.
        for (int step = 0; step < 2000 && !running.done(); ++step) {
            // Two clocks meet here: the 20 s are real time for work that goes through the vault,
            // while the 5 s are scripted. The clock moves only once a timer is due soon, so time
            // does not run ahead of a task still busy with real work. If neither condition comes
            // true, the loop ends with the task unfinished.
            if (!waitUntil([&] { return running.done() || link->relayDouble.m_clock.timerDueWithin(5s); }, 20s))
                break;
            // The wait may have ended because the task finished. The clock then stays where it is,
            // so later steps of the test start from the moment of completion.
            if (!running.done())
                link->relayDouble.m_clock.advance(1s);
        }
    }
    template <typename T>
    RunningTask<T> drive(QCoro::Task<T> task)
    {
        RunningTask<T> running(std::move(task));
        settle(running);
        return running;
    }

    // A delivery that counts the saved requests it is handed.
    SignedResourceWakePort::SubmitCallback deliver()
    {
        // The id and the request are parameters by value, so the coroutine owns them. The list it
        // appends to belongs to the fixture, which has to outlive every task that was given this
        // callback.
        return [this](QString commandId, Json request) -> QCoro::Task<> {
            delivered.emplace_back(commandId, request);
            co_return;
        };
    }

    // The order of these members matters. The link takes its profile from the broker, and the
    // target refers to parts of the link, so each must be declared after what it uses. The client
    // comes last and is thus destroyed first, while the link, the route and the delivered list
    // still exist.
    ProvisionedBroker broker{"req"};
    std::shared_ptr<VaultClientLink> link = std::make_shared<VaultClientLink>(broker.profile("control"));
    ScriptedWakeRoute target{link->relayDouble, link->scripted};
    std::vector<std::pair<QString, Json>> delivered;

private:
    std::unique_ptr<RemoteWakeClient> m_client;
};

TEST_F(WakeBeforeSendTest, RequestsAreSavedInChunksAndReadBackByteExact)
{
    const VaultPowerJournal records = journal();
    const FrozenWakeRequests saved(records);
    struct Case
    {
        std::int64_t bytes;
        std::int64_t chunks;
        qsizetype lastChunk;
    };
    int n = 0;
    // The sizes sit on the edges of the 8192-byte chunk: 1,048,576 is exactly 128 full chunks,
    // 8193 is one full chunk plus a single byte, and 200 is one partly filled chunk. The ids end
    // in 0001, 0002 and 0003 in this order, and the steps after the loop rely on that.
    for (const Case c : {Case{1'048'576, 128, 8192}, Case{8193, 2, 1}, Case{200, 1, 200}}) {
        SCOPED_TRACE(c.bytes);
        const QString id = QStringLiteral("command-table-%1").arg(++n, 4, 10, QLatin1Char('0'));
        const Json request = requestOfBytes(c.bytes, id);
        runTask(saved.freeze(id, targetHost, request, nowMs()));
        const Json record = runTask(records.read(FrozenWakeRequests::key(id)));
        EXPECT_EQ(record.at("count"), c.chunks);
        EXPECT_EQ(record.at("size"), c.bytes);
        EXPECT_EQ(record.at("phase"), "frozen");
        EXPECT_EQ(record.at("expires").get<std::int64_t>() - record.at("created").get<std::int64_t>(), 300'000);
        // Chunk slots are keyed by the command id, the digest of the whole request and an index
        // from 0, so the last of 128 chunks is number 127.
        const Json last = runTask(records.read(payloadChunkSlot(id, wakeDigest(request), c.chunks - 1)));
        EXPECT_EQ(base64Decode(last.at("data").get<QString>()).size(), c.lastChunk);
        EXPECT_EQ(runTask(saved.request(id)), request);
    }
    const JsonArray pending = runTask(saved.pending());
    EXPECT_EQ(pending.size(), 3u);

    // One byte over the largest size that was accepted above. The refusal has to come before
    // anything is stored, so no record may exist under this id afterwards.
    const QString tooLarge = QStringLiteral("command-table-large");
    EXPECT_EQ(failureMessage([&] { runTask(saved.freeze(tooLarge, targetHost, requestOfBytes(1'048'577, tooLarge), nowMs())); }),
              "Поручение слишком большое для безопасного сохранения");
    EXPECT_TRUE(runTask(records.read(FrozenWakeRequests::key(tooLarge))).is_null());

    // A changed chunk of the same length never reads back as a request.
    const QString id = QStringLiteral("command-table-0002");
    const QString chunk = payloadChunkSlot(id, wakeDigest(requestOfBytes(8193, id)), 1);
    // The second chunk of the 8193-byte request holds one byte, the closing brace. Replacing it
    // with another single byte leaves the count and the total size right, so only the digest can
    // tell the difference.
    runTask(records.write(chunk, Json{{"data", base64Encode("y").toStdString()}}));
    EXPECT_EQ(failureMessage([&] { runTask(saved.request(id)); }), "Контрольная сумма поручения не совпала");

    // Chunks that together hold more than the largest request are not read past it.
    const QString largest = QStringLiteral("command-table-0001");
    const QString lastOfLargest = payloadChunkSlot(largest, wakeDigest(requestOfBytes(1'048'576, largest)), 127);
    // The other 127 chunks hold 1,040,384 bytes, and 8193 more make 1,048,577, one over the limit.
    // The failure is `damaged` and not a digest mismatch, so the reader stops on the size before
    // it compares digests.
    runTask(records.write(lastOfLargest, Json{{"data", base64Encode(QByteArray(8193, 'z')).toStdString()}}));
    EXPECT_EQ(failureMessage([&] { runTask(saved.request(largest)); }), FrozenWakeRequests::damaged);

    // The same id saved again: the same request is kept as it was, another one is refused.
    const QString small = QStringLiteral("command-table-0003");
    const Json smallRecord = runTask(records.read(FrozenWakeRequests::key(small)));
    // Saving again a second later must not renew the record. If the creation time moved, each
    // repeated attempt would push the expiry further away.
    runTask(saved.freeze(small, targetHost, requestOfBytes(200, small), nowMs() + 1000));
    EXPECT_EQ(runTask(records.read(FrozenWakeRequests::key(small))), smallRecord);
    // Both the request and the target belong to what was saved under the id: one more byte of
    // text, or the same text for another host, is refused. The read at the end shows that the
    // refused attempts left the saved request intact.
    EXPECT_EQ(failureMessage([&] { runTask(saved.freeze(small, targetHost, requestOfBytes(201, small), nowMs())); }),
              FrozenWakeRequests::originalChanged);
    EXPECT_EQ(failureMessage([&] { runTask(saved.freeze(small, QStringLiteral("other-host"), requestOfBytes(200, small), nowMs())); }),
              FrozenWakeRequests::originalChanged);
    EXPECT_EQ(runTask(saved.request(small)), requestOfBytes(200, small));
}

TEST_F(WakeBeforeSendTest, ASavedRequestReadsBackOnlyWhenEveryPartHolds)
{
    const VaultPowerJournal records = journal();
    const FrozenWakeRequests saved(records);
    const QString id = QStringLiteral("command-readback-01");
    // 8193 bytes give two chunks, so a case can damage the first, the second or the record while
    // the rest stays valid.
    const Json request = requestOfBytes(8193, id);
    runTask(saved.freeze(id, targetHost, request, nowMs()));
    const QString key = FrozenWakeRequests::key(id);
    const Json record = runTask(records.read(key));
    const QString first = payloadChunkSlot(id, wakeDigest(request), 0);
    const QString second = payloadChunkSlot(id, wakeDigest(request), 1);
    const Json firstChunk = runTask(records.read(first));
    const Json chunk = runTask(records.read(second));
    // The inner function runs after this call has returned, so it copies the member and the value.
    // The record, its key and the journal are locals of the test and can stay references.
    const auto withRecord = [&](const char *member, const Json &value) {
        return [&, member, value] {
            Json changed = record;
            changed[member] = value;
            runTask(records.write(key, changed));
        };
    };
    const auto withChunk = [&](const Json &value) { return [&, value] { runTask(records.write(second, value)); }; };
    // Bytes of the same size that still read as JSON: one letter of the text changed.
    const auto withOtherText = [&] {
        QByteArray bytes = base64Decode(firstChunk.at("data").get<QString>());
        // The last x of the first chunk lies in the padded text, so the result is still valid JSON
        // of 8193 bytes, and the digest is the only check left to refuse it.
        bytes[bytes.lastIndexOf('x')] = 'y';
        runTask(records.write(first, Json{{"data", base64Encode(bytes).toStdString()}}));
    };
    // A saved value that is no object, with its own digest and size.
    const auto withArray = [&] {
        const QByteArray bytes("[1]");
        // The record is made consistent with the bytes "[1]": their digest, one chunk and a size
        // of 3. Digest and size therefore match, and the refusal must come from the value not
        // being an object.
        const QString digest = wakeDigest(Json::array({1}));
        Json changed = record;
        changed["digest"] = digest.toStdString();
        changed["count"] = 1;
        changed["size"] = bytes.size();
        runTask(records.write(key, changed));
        runTask(records.write(payloadChunkSlot(id, digest, 0), Json{{"data", base64Encode(bytes).toStdString()}}));
    };
    // The failure tells how far the read got. A wrong phase, id or count stops it before the
    // chunks matter; 129 is one past the 128 chunks that the largest request needs, and "2" is the
    // right count but as text. A chunk can then be unavailable or damaged, and the assembled bytes
    // are judged last.
    const struct
    {
        const char *name;
        std::function<void()> damage;
        QString failure;
    } cases[] = {
        {"a record still being written", withRecord("phase", "writing"), FrozenWakeRequests::incomplete},
        {"a record of another id", withRecord("id", "command-readback-02"), FrozenWakeRequests::incomplete},
        {"a count of none", withRecord("count", 0), FrozenWakeRequests::incomplete},
        {"a count past the size limit", withRecord("count", 129), FrozenWakeRequests::incomplete},
        {"a count that is no number", withRecord("count", "2"), FrozenWakeRequests::incomplete},
        {"a chunk without its data", withChunk(Json{{"text", chunk.at("data")}}), FrozenWakeRequests::chunkUnavailable},
        {"a chunk that is no base64", withChunk(Json{{"data", "*"}}), FrozenWakeRequests::damaged},
        {"another size", withRecord("size", 8192), FrozenWakeRequests::checksumMismatch},
        {"other bytes of the same size", withOtherText, FrozenWakeRequests::checksumMismatch},
        {"a saved value that is no object", withArray, FrozenWakeRequests::checksumMismatch},
        {"bytes that are no JSON", withChunk(Json{{"data", base64Encode("x\"").toStdString()}}),
         FrozenWakeRequests::checksumMismatch},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        EXPECT_EQ(failureMessage([&] { runTask(saved.request(id)); }), c.failure);
        // All three slots are put back after every case, whichever one was damaged, so the cases
        // do not add up. The array case leaves an extra chunk behind, which does no harm because
        // its slot is keyed by another digest.
        runTask(records.write(key, record));
        runTask(records.write(first, firstChunk));
        runTask(records.write(second, chunk));
    }
    EXPECT_EQ(runTask(saved.request(id)), request);
    EXPECT_EQ(failureMessage([&] { runTask(saved.phase(QStringLiteral("command-never-saved"), QStringLiteral("cancelled"))); }),
              FrozenWakeRequests::notFound);
}

TEST_F(WakeBeforeSendTest, TheSavedListHoldsSixtyFourRequestsAndOnlyReadableOnes)
{
    const VaultPowerJournal records = journal();
    const FrozenWakeRequests saved(records);
    JsonArray full;
    for (int n = 0; n < 64; ++n) {
        const QString id = QStringLiteral("command-list-%1").arg(n, 4, 10, QLatin1Char('0'));
        full.push_back(id.toStdString());
        // These records have no chunks, digest or times. Listing looks at the records alone and
        // does not read the requests behind them.
        runTask(records.write(FrozenWakeRequests::key(id), Json{{"id", id.toStdString()}, {"target", "tgt"}, {"phase", "frozen"}}));
    }
    runTask(records.write(pendingWakeTasksSlot(), Json{{"items", full}}));
    EXPECT_EQ(runTask(saved.pending()).size(), 64u);
    const QString next = QStringLiteral("command-list-0064");
    // The list is already at its limit of 64, so the new id is refused, and the list must come out
    // unchanged, with no older entry dropped to make room.
    EXPECT_EQ(failureMessage([&] { runTask(saved.freeze(next, targetHost, requestOfBytes(100, next), nowMs())); }),
              FrozenWakeRequests::checkEarlierFirst);
    EXPECT_EQ(runTask(records.read(pendingWakeTasksSlot())).at("items"), full);

    // Each list below is the valid one with a single change. One bad entry among 64 must fail the
    // whole listing: if it were skipped, a waiting command could go unnoticed and its computer
    // would look free.
    JsonArray overFull = full;
    overFull.push_back(next.toStdString());
    JsonArray unnamed = full;
    unnamed[3] = 3;
    JsonArray unsaved = full;
    unsaved[5] = "command-list-gone";
    JsonArray otherRecord = full;
    otherRecord[7] = "command-list-other";
    runTask(records.write(FrozenWakeRequests::key(QStringLiteral("command-list-other")), Json{{"id", "command-list-0007"}}));
    JsonArray unnamedRecord = full;
    unnamedRecord[9] = "command-list-noid";
    runTask(records.write(FrozenWakeRequests::key(QStringLiteral("command-list-noid")), Json{{"target", "tgt"}}));
    const struct
    {
        const char *name;
        Json index;
        QString failure;
    } cases[] = {
        {"a list that is no list", Json{{"items", "command-list-0000"}}, FrozenWakeRequests::queueNeedsCheck},
        {"sixty-five requests", Json{{"items", overFull}}, FrozenWakeRequests::queueNeedsCheck},
        {"an id that is no text", Json{{"items", unnamed}}, FrozenWakeRequests::recordUnavailable},
        {"an id without its record", Json{{"items", unsaved}}, FrozenWakeRequests::recordUnavailable},
        {"an id whose record names another", Json{{"items", otherRecord}}, FrozenWakeRequests::recordUnavailable},
        {"an id whose record names none", Json{{"items", unnamedRecord}}, FrozenWakeRequests::recordUnavailable},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the index is rewritten per case. The records that the altered ids point to were
        // stored above, so each failure stems from the index or from the one entry changed in it.
        runTask(records.write(pendingWakeTasksSlot(), c.index));
        EXPECT_EQ(failureMessage([&] { runTask(saved.pending()); }), c.failure);
    }
}

TEST_F(WakeBeforeSendTest, AnUnreadableSavedListKeepsEveryWakeBeforeSendBack)
{
    proveRoute();
    runTask(journal().write(pendingWakeTasksSlot(), Json{{"items", "damaged"}}));
    // The route has to be usable here. Otherwise the refusals below could come from a missing wake
    // check and not from the unreadable list.
    ASSERT_TRUE(client().canWake(targetHost));
    EXPECT_EQ(failureMessage([&] { runTask(client().guardNormal(targetHost)); }),
              "Защищённый журнал запросов недоступен. Проверьте вход и хранилище приложения");
    const QString id = QStringLiteral("command-0000000001");
    const RunningTask<void> run = drive(client().execute(targetHost, id, requestOfBytes(100, id), deliver()));
    EXPECT_EQ(failureMessage([&] { run.result(); }), "Защищённый журнал запросов недоступен");
    EXPECT_TRUE(runTask(journal().read(FrozenWakeRequests::key(id))).is_null());
    // No action of any kind was requested, not just no signal: the list is read before the client
    // turns to the target.
    EXPECT_TRUE(link->scripted.calls.empty());
    EXPECT_TRUE(delivered.empty());
}

// A change to the wake test record that the route's proof was made from.
struct TestRecordChange
{
    const char *name;
    std::function<void(Json &record)> change;
};

class UnrecordedProofTest : public WakeBeforeSendTest, public ::testing::WithParamInterface<TestRecordChange>
{
};

TEST_P(UnrecordedProofTest, AWakeNeedsItsTestRecordedAsVerified)
{
    proveRoute();
    const QString testId = QStringLiteral("wake-") + QString(48, u'1');
    // The target's slot keeps its valid proof and only the test record changes, so the client has
    // to compare the two and cannot rely on the slot alone.
    Json record = runTask(journal().read(testId));
    GetParam().change(record);
    runTask(journal().write(testId, record));
    const QString id = QStringLiteral("command-0000000001");
    const RunningTask<void> run = drive(client().execute(targetHost, id, requestOfBytes(100, id), deliver()));
    EXPECT_EQ(failureMessage([&] { run.result(); }), "wake_verification_not_recorded");
    EXPECT_TRUE(link->scripted.of(QStringLiteral("power.signal")).empty());
    EXPECT_TRUE(delivered.empty());
}

// Each change leaves something that could pass a weaker check: the right phase without the proof's
// fields, the right fields under an earlier phase, or a verified test of another mode than the
// proven sleep. The names become part of the test names, where GoogleTest accepts no spaces or
// dashes.
INSTANTIATE_TEST_SUITE_P(
    Records, UnrecordedProofTest,
    ::testing::Values(TestRecordChange{"PhaseAlone", [](Json &record) { record = Json{{"phase", "verified"}}; }},
                      TestRecordChange{"AnotherPhase", [](Json &record) { record["phase"] = "signal_sent"; }},
                      TestRecordChange{"AnotherMode", [](Json &record) { record["mode"] = "hibernate"; }}),
    [](const ::testing::TestParamInfo<TestRecordChange> &info) { return std::string(info.param.name); });

TEST_F(WakeBeforeSendTest, AnUnconfirmedPreparationEndsTheTestBeforeAnySignal)
{
    WakeCheckPlan plan;
    plan.route = target.route;
    plan.generation = 3;
    // This is a copy of the default answers. The replacement below passes every other action on to
    // it; calling the member itself from there would make it call itself without end.
    const auto scripted = link->scripted.answer;
    const struct
    {
        const char *name;
        Json answer;
    } cases[] = {
        {"not prepared", Json{{"prepared", false}, {"test_id", "armed"}}},
        {"prepared for another test", Json{{"prepared", true}, {"test_id", "wake-" + std::string(48, '2')}}},
        {"no answer of its test", Json{{"prepared", true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        link->scripted.answer = [&](const ScriptedWakeActions::Call &call) {
            if (call.action != "power.prepare")
                return scripted(call);
            Json answer = c.answer;
            // "armed" is a placeholder for the id that the client made up for this run, which is
            // known only once the call arrives. The first case thus answers with the right id, and
            // only `prepared` is wrong.
            if (answer.value("test_id", Json()) == "armed")
                answer["test_id"] = call.value.at("test_id");
            return answer;
        };
        const RunningTask<WakeProof> run = drive(client().test(plan, WakeMode::Sleep));
        EXPECT_EQ(failureMessage([&] { run.result(); }), "Подготовка испытания не подтверждена");
    }
    // One prepare call for each of the three cases: an unconfirmed preparation is not tried again
    // within a test.
    EXPECT_EQ(link->scripted.of(QStringLiteral("power.prepare")).size(), 3u);
    EXPECT_TRUE(link->scripted.of(QStringLiteral("power.signal")).empty());
}

TEST_F(WakeBeforeSendTest, TheTaskIsSubmittedOnceTheTargetIsReady)
{
    proveRoute();
    // Probes count from 0, so numbers 0, 1 and 2 go unanswered and number 3 finds the target
    // ready. That makes the four probes expected below, all after a single signal.
    target.state = [](int probe) { return probe < 3 ? std::nullopt : std::optional<TargetState>(TargetState{}); };
    const QString id = QStringLiteral("command-0000000001");
    const Json request = requestOfBytes(200, id);
    ASSERT_TRUE(client().canWake(targetHost));
    QStringList progress;
    const RunningTask<void> run = drive(client().execute(targetHost, id, request, deliver(), [&](QString text) { progress << text; }));
    ASSERT_TRUE(run.done());
    EXPECT_NO_THROW(run.result());
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].first, id);
    EXPECT_EQ(delivered[0].second, request);
    EXPECT_EQ(target.probes, 4);
    EXPECT_EQ(link->scripted.of(QStringLiteral("power.signal")).size(), 1u);
    EXPECT_EQ(progress.last(), "Компьютер готов. Поручение передано");
    // The outcome is kept twice, under the command id in the wake journal and in the record of the
    // saved request. Both must say submitted: the first lets a repeat end at once, the second
    // takes the command off the waiting list.
    EXPECT_EQ(runTask(journal().read(id)).at("phase"), "submitted");
    EXPECT_EQ(runTask(journal().read(FrozenWakeRequests::key(id))).at("phase"), "submitted");
    EXPECT_TRUE(client().pendingFor(targetHost).empty());
    EXPECT_EQ(runTask(client().savedText(id)), QString::fromStdString(request.at("body").at("text").get<std::string>()));

    // Once submitted, the same command completes at once and sends nothing more.
    const RunningTask<void> again = drive(client().execute(targetHost, id, request, deliver()));
    EXPECT_NO_THROW(again.result());
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(link->scripted.of(QStringLiteral("power.signal")).size(), 1u);
}

TEST_F(WakeBeforeSendTest, AnExpiredTaskBlocksTheComputerUntilItIsCancelled)
{
    proveRoute();
    const QString old = QStringLiteral("command-0000000old");
    const VaultPowerJournal records = journal();
    // A saved request lasts 300,000 ms, so one saved 301,000 ms ago ran out a second ago. Expiry
    // alone does not free the computer.
    runTask(FrozenWakeRequests(records).freeze(old, targetHost, requestOfBytes(100, old), nowMs() - 301'000));
    EXPECT_EQ(failureMessage([&] { runTask(client().guardNormal(targetHost)); }),
              "Есть сохранённое поручение этому компьютеру. Сначала проверьте его доставку или отмените ожидание");

    const RunningTask<void> same = drive(client().execute(targetHost, old, requestOfBytes(100, old), deliver()));
    EXPECT_EQ(failureMessage([&] { same.result(); }), "Срок ожидания истёк. Отмените старое ожидание перед новым поручением");
    const QString fresh = QStringLiteral("command-000000new");
    const RunningTask<void> other = drive(client().execute(targetHost, fresh, requestOfBytes(100, fresh), deliver()));
    EXPECT_EQ(failureMessage([&] { other.result(); }),
              "У этого компьютера есть сохранённое поручение. Сначала проверьте его доставку");
    ASSERT_EQ(client().pendingFor(targetHost).size(), 1u);
    // The request was saved as "frozen" and is now listed as "unknown". It still counts as
    // waiting, since nothing shows whether it was delivered.
    EXPECT_EQ(client().pendingFor(targetHost)[0].at("phase"), "unknown");

    runTask(client().cancelWaiting(old));
    EXPECT_TRUE(client().pendingFor(targetHost).empty());
    EXPECT_NO_THROW(runTask(client().guardNormal(targetHost)));
    const RunningTask<void> after = drive(client().execute(targetHost, fresh, requestOfBytes(100, fresh), deliver()));
    EXPECT_NO_THROW(after.result());
    // One delivery and one signal in total belong to the fresh command; the two refused attempts
    // before the cancellation added none.
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(link->scripted.of(QStringLiteral("power.signal")).size() == 1u);
}

TEST_F(WakeBeforeSendTest, ASubmittedJournalRecordCompletesAtOnceAndSendsNothing)
{
    proveRoute();
    const QString id = QStringLiteral("command-0000000001");
    const Json request = requestOfBytes(300, id);
    // The binding joins the route and the digest of the request, so the client can see that this
    // record is about the same command to the same target. No saved request is written here: the
    // record read at the end comes from execute() itself.
    runTask(journal().write(id, Json{{"phase", "submitted"},
                                     {"binding", journalBinding(target.route.binding(), wakeDigest(request)).toStdString()}}));
    const RunningTask<void> run = drive(client().execute(targetHost, id, request, deliver()));
    EXPECT_NO_THROW(run.result());
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(link->scripted.calls.empty());
    EXPECT_EQ(runTask(journal().read(FrozenWakeRequests::key(id))).at("phase"), "submitted");
    EXPECT_TRUE(client().pendingFor(targetHost).empty());
}

TEST_F(WakeBeforeSendTest, AComputerWhoseWakeWasNeverCheckedIsNotWokenAndNothingIsSaved)
{
    const QString id = QStringLiteral("command-0000000001");
    const RunningTask<void> run = drive(client().execute(targetHost, id, requestOfBytes(100, id), deliver()));
    EXPECT_EQ(failureMessage([&] { run.result(); }), RemoteWakeClient::checkFirst);
    EXPECT_TRUE(runTask(journal().read(FrozenWakeRequests::key(id))).is_null());
    EXPECT_TRUE(link->scripted.calls.empty());
    EXPECT_TRUE(delivered.empty());
}

TEST_F(WakeBeforeSendTest, MalformedCommandIdsAndTextlessRequests)
{
    proveRoute();
    // Each id is wrong in one way: the first has 15 characters, the second has 16 but contains a
    // dot.
    for (const QString &id : {QStringLiteral("fifteen-chars-x"), QStringLiteral("command.00000001")}) {
        SCOPED_TRACE(id.toStdString());
        const RunningTask<void> run = drive(client().execute(targetHost, id, requestOfBytes(100, id), deliver()));
        EXPECT_EQ(failureMessage([&] { run.result(); }), "wake_request_invalid");
    }
    // Nothing was saved that could never be cancelled, and nothing was sent.
    EXPECT_TRUE(client().pendingFor(targetHost).empty());
    EXPECT_TRUE(link->scripted.calls.empty());

    const QString bodiless = QStringLiteral("command-bodiless01");
    // Saving does not require a body, so reading the text has to cope with a request that has none
    // and gives an empty string.
    runTask(FrozenWakeRequests(journal()).freeze(bodiless, targetHost, Json{{"route", "/api/commands"}}, nowMs()));
    EXPECT_EQ(runTask(client().savedText(bodiless)), QString());
}

TEST_F(WakeBeforeSendTest, TestsKeepAProofPerModeAndRefuseWhileAWakeRuns)
{
    WakeCheckPlan plan;
    plan.route = target.route;
    plan.generation = 3;
    // The probe count goes back to 0 for every test because the state depends on it: probe 0 shows
    // the computer before it goes down, later probes show it back with its counters and the mode
    // it confirms. The mode is captured by value since the state function runs after this one has
    // returned.
    const auto returnFrom = [this](const char *mode) {
        target.probes = 0;
        target.state = [mode](int probe) {
            if (probe == 0)
                return TargetState{};
            return TargetState{.sleepCounter = 5,
                               .hibernateCounter = 2,
                               .preparedTest = QStringLiteral("armed"),
                               .confirmedMode = QLatin1String(mode)};
        };
    };
    returnFrom("hibernate");
    const RunningTask<WakeProof> hibernate = drive(client().test(plan, WakeMode::Hibernate));
    EXPECT_EQ(hibernate.result().mode, WakeMode::Hibernate);
    returnFrom("sleep");
    const RunningTask<WakeProof> sleep = drive(client().test(plan, WakeMode::Sleep));
    EXPECT_EQ(sleep.result().mode, WakeMode::Sleep);
    EXPECT_EQ(client().modesFor(targetHost), (std::set<WakeMode>{WakeMode::Sleep, WakeMode::Hibernate}));
    const Json record = runTask(journal().read(targetSlot(targetHost)));
    // The second test adds its proof and does not replace the first: both modes stay in "proofs",
    // while "proof" follows the latest test. The target is still listed only once among the
    // verified ones.
    EXPECT_EQ(record.at("proofs").size(), 2u);
    EXPECT_EQ(record.at("proof"), sleep.result().toJson());
    EXPECT_EQ(record.at("policy_generation"), 3);
    EXPECT_EQ(runTask(journal().read(verifiedTargetsSlot())), (Json{{"items", {"tgt"}}}));
    ASSERT_TRUE(client().canWake(targetHost));

    // A computer that never answers keeps the wake busy: no test meanwhile.
    target.probes = 0;
    target.state = [](int) { return std::nullopt; };
    const std::size_t signalled = link->scripted.of(QStringLiteral("power.signal")).size();
    const QString id = QStringLiteral("command-0000000001");
    // The task is started without drive(), so the clock stands still and the wake remains in
    // progress. `signalled` already counts the signals of the two tests above, hence the wait for
    // one more.
    RunningTask<void> waking(client().execute(targetHost, id, requestOfBytes(100, id), deliver()));
    ASSERT_TRUE(waitUntil([&] { return link->scripted.of(QStringLiteral("power.signal")).size() == signalled + 1; }, 20s));
    ASSERT_FALSE(waking.done());
    // This test is not driven either: it has to be refused at once, without any wait on the clock.
    const RunningTask<WakeProof> meanwhile(client().test(plan, WakeMode::Sleep));
    EXPECT_EQ(failureMessage([&] { meanwhile.result(); }), "Проверка уже выполняется");
    settle(waking);
    EXPECT_EQ(failureMessage([&] { waking.result(); }), "Компьютер не подтвердил готовность. Поручение не отправлено.");
    EXPECT_EQ(target.probes, 90); // one every 2 s until 180 s have passed since the signal
    EXPECT_TRUE(delivered.empty());
    // Once a signal has gone out, the command stays on the waiting list even though it was not
    // delivered, so the user has to check or cancel it before sending another.
    ASSERT_EQ(client().pendingFor(targetHost).size(), 1u);
    EXPECT_EQ(client().pendingFor(targetHost)[0].at("phase"), "unknown");
    EXPECT_EQ(runTask(journal().read(id)).at("phase"), "wake_attempted");
}

} // namespace
} // namespace brevanta::test
