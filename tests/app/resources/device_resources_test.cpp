/*
 * Drives signed actions between devices, such as file listings, voice uploads and power commands,
 * against a relay double, a computer dev1 and a control ctl paired with it, all on one manually
 * moved clock. A remote request reads the target's capabilities, posts a signed packet and polls
 * its job until a result signed by the target proves itself; a journal kept per request id decides
 * whether a repeated id may post. The fixture's route handlers read its fields when a request
 * arrives, so a case sets the replies, the job or the hooks first and runs the request afterwards.
 * Power actions a computer asks of itself take the same request call but end at a recording host.
 * The process-wide fsync is replaced as well, so that creating a journal can be made to fail.
 */
#include "app/resources/device_resources.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/ed25519.h"
#include "app/network/link_resources.h"
#include "app/resources/resource_action_failure.h"
#include "app/resources/resource_journal.h"
#include "app/trust/pairing_records.h"
#include "tests/support/app/clock_drive.h"
#include "tests/support/app/paired_devices.h"
#include "tests/support/app/vectors.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>

#include <dlfcn.h>

namespace {

// Set while every fsync of this process is to fail, as on a full or failing disk.
std::atomic<bool> refuseSyncs{false};

} // namespace

// Defined in the program itself with C linkage, this takes the place of the C library's fsync for
// calls that resolve the symbol dynamically, so the code under test needs no hook of its own.
extern "C" int fsync(int fd)
{
    if (refuseSyncs) {
        // A caller learns the reason from errno after the -1, so it has to be set just as a real
        // failing fsync would set it.
        errno = EIO;
        return -1;
    }
    using Call = int (*)(int);
    // RTLD_NEXT looks for the next definition after this one; calling fsync by its name here would
    // recurse without end. The static keeps the lookup to a single one, and its initialisation is
    // guarded by the language when threads arrive together.
    static const auto original = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "fsync"));
    return original(fd);
}

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// What a device action ended with: its result, or its failure's text and kind.
struct Outcome
{
    // Stays null after a failure, so a case that compares only the result still notices one.
    Json result;
    // Empty means the action succeeded; the cases rely on this instead of a separate flag.
    QString failure;
    // True when the action may have run although nothing proves how it ended. It is filled from
    // ResourceActionFailure alone; for a plain Failure it keeps its false.
    bool uncertain = false;
    // Tells a ResourceActionFailure from a plain Failure, which can carry the same kind of text.
    bool actionFailure = false;
};

// A packet carries its intent and its security as strings that hold JSON, not as nested objects,
// because the exact text is what gets signed. Anything but a string throws here.
Json parsedText(const Json &text)
{
    const std::string &bytes = text.get_ref<const std::string &>();
    return parseJson(bytes, bytes.size());
}

class DeviceResourcesTest : public ::testing::Test
{
protected:
    DeviceResourcesTest()
    {
        relay.authority().trustInThisProcess();
        control.pairWith(computer);
        // The hook runs before the reply is built, while the requester still waits for it. A case
        // can thus change the link between the start of a request and its post.
        relay.route("GET", "/api/resource-capabilities/*", [this](const RelayRequest &) {
            onCapabilities();
            return RelayReply::json(capabilities);
        });
        relay.route("POST", "/api/resource-actions", [this](const RelayRequest &request) {
            // Kept before the hook and before the reply is chosen, so the packet is known even
            // when the reply is then dropped; later polls are answered from it.
            posted = request.json();
            onPost();
            return postReply;
        });
        // The job is made anew at each poll from the last posted packet; the id in the path is not
        // looked at.
        relay.route("GET", "/api/resource-actions/*", [this](const RelayRequest &) { return RelayReply::json(job(posted)); });
    }

    // The default path is Cyrillic, so the digest and the signature of a default request cover
    // text outside ASCII.
    static Json listing(const char *path = "Отчёты")
    {
        return Json{{"resource", "AAECAwQFBgcICQoLDA0ODxAR"}, {"path", path}};
    }

    // Runs a device action, moving the clock past each pause of its polling.
    Outcome run(QCoro::Task<Json> task)
    {
        // The coroutine below writes to both through references, so this frame has to outlive it.
        bool finished = false;
        Outcome outcome;
        // The lambda is called at once and its closure is gone after this statement, while the
        // coroutine may still be suspended. Captures would then dangle, so its state comes in as
        // parameters, which live in the coroutine's own frame.
        auto driving = [](QCoro::Task<Json> task, bool &finished, Outcome &outcome) -> QCoro::Task<> {
            try {
                outcome.result = co_await std::move(task);
            } catch (const ResourceActionFailure &failure) {
                // Caught ahead of Failure so that the mark of uncertainty is taken along with the
                // text.
                outcome = {Json(), failure.message(), failure.uncertain(), true};
            } catch (const Failure &failure) {
                outcome = {Json(), failure.message()};
            }
            // Reached after a result and after both kinds of failure. An exception of another type
            // would leave it false.
            finished = true;
        }(std::move(task), finished, outcome);
        driveClockUntil(clock, finished, 700ms);
        return outcome;
    }

    // Pass an id to find the journal afterwards or to ask again under the same id.
    Outcome request(Json value = listing(), std::optional<QString> id = std::nullopt, QString action = "file.list")
    {
        return run(requester.request("dev1", action, std::move(value), std::move(id)));
    }

    // The target's signed result for the posted packet, with `changes` to its body.
    Json signedResult(const Json &packet, const Json &changes = Json::object()) const
    {
        const Json intent = parsedText(packet.at("intent"));
        // The roles are turned round: the intent went from ctl to dev1, so the result names dev1
        // as sender and ctl as target. The digest covers both the intent and the security text,
        // which ties the result to this one packet.
        Json body{{"version", 1},
                  {"kind", "resource-result"},
                  {"network", "net1"},
                  {"sender", "dev1"},
                  {"target", "ctl"},
                  {"id", intent.at("id")},
                  {"request_sha256", DeviceResources::requestDigest(intent, packet.at("security").get<QString>())},
                  {"state", "completed"},
                  {"result", pageResult},
                  {"error", nullptr}};
        // Merged before the signing, so a changed field still carries a valid signature of the
        // computer. Only the requester's check of that very field can then refuse the record.
        body.update(changes);
        // The same bytes are signed and encoded; serialising the body a second time for either use
        // could let the two drift apart.
        const QByteArray bytes = QByteArray::fromStdString(goJson(body));
        return Json{{"body", base64Encode(bytes)}, {"signature", base64Encode(ed25519Sign(computer.deviceSeed(), bytes))}};
    }

    static Json completedJob(const Json &signedRecord)
    {
        // The detail is a string with JSON in it, so the signed record is serialised once here and
        // again with the job around it.
        return Json{{"id", "job-1"}, {"state", "completed"}, {"detail", goJson(Json{{"signed_resource_result", signedRecord}})}};
    }

    // The id itself becomes the file name, outbox/<id>.json, which is why the form of an id
    // matters before it is looked up.
    QString journalPath(const QString &id) const { return requester.local().root() + "/outbox/" + id + ".json"; }
    Json journal(const QString &id) const { return readJsonFile(journalPath(id).toStdString()); }
    qsizetype requestsTo(const QString &method, const QString &prefix) const
    {
        // The relay double records paths with "/kelvaro" ahead of the route. Its list grows over
        // the whole case, so a count includes the requests of earlier steps.
        return std::ranges::count_if(relay.requests(), [&](const RelayRequest &r) {
            return r.method == method && r.path.startsWith("/kelvaro" + prefix);
        });
    }

    // The order of these members matters: the relay takes the clock, both devices take the relay
    // and the clock, and the requester is made from the control's link.
    ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    RelayDouble relay{clock};
    Computer computer{relay, clock, "dev1"};
    Control control{relay, clock, QStringLiteral("ctl")};
    DeviceResources requester = deviceResources(control.link);

    Json capabilities{{"online", true}, {"protocol", 1}};
    // Null until the first post arrives.
    Json posted;
    RelayReply postReply = RelayReply::json({{"id", "job-1"}});
    Json pageResult{{"entries", Json::array({{{"name", "a.txt"}, {"directory", false}, {"size", 3}}})}, {"next", nullptr}, {"read_only", true}};
    // By default each packet gets a completed result that is correct in every field. A case
    // replaces this function to answer with something else.
    std::function<Json(const Json &packet)> job = [this](const Json &packet) { return completedJob(signedResult(packet)); };
    std::function<void()> onCapabilities = [] {};
    std::function<void()> onPost = [] {};
};

// Follows one listing from the posted packet to its journal: what was asked, what was signed, and
// what the record keeps after the result was verified.
TEST_F(DeviceResourcesTest, ACompletedListingIsVerifiedAndJournaled)
{
    const QString id = "resource-id-0000000000001";
    const Outcome outcome = request(listing(), id);
    ASSERT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.result, pageResult);

    ASSERT_TRUE(posted.is_object());
    EXPECT_EQ(posted.at("command_id"), id.toStdString());
    EXPECT_EQ(posted.at("host_id"), "dev1");
    const Json intent = parsedText(posted.at("intent"));
    EXPECT_EQ(intent.at("value"), plainJson(listing()));
    EXPECT_EQ(intent.at("sender"), "ctl");
    // The two times lie 42 seconds apart, the same span as in the intents built by hand further
    // down: issued at now - 2, expiring at now + 40.
    EXPECT_EQ(intent.at("expires").get<std::int64_t>() - intent.at("issued").get<std::int64_t>(), 42);
    const Json security = parsedText(posted.at("security"));
    // The signed body has to be the posted intent byte for byte; an equal object with another
    // spelling would not match the signature.
    EXPECT_EQ(base64Decode(security.at("body").get<QString>()).toStdString(), posted.at("intent").get<std::string>());

    const Json record = journal(id);
    EXPECT_EQ(record.at("phase"), "completed");
    EXPECT_EQ(record.at("packet"), posted);
    EXPECT_EQ(record.at("job"), "job-1");
    EXPECT_EQ(record.at("result").at("result"), pageResult);
    // The record keeps the peer's device key, so that a later resumption can tell when the peer is
    // no longer the same.
    EXPECT_EQ(record.at("key"), computer.deviceKey().toStdString());
    // The folder is open to its owner alone, as its journals hold signed packets and results.
    EXPECT_EQ(test::modeOf((requester.local().root() + "/outbox").toStdString()), 0700u);
}

// One id goes through four calls: a lost post, a resumption, a repeat after completion and a
// changed question. The number of posts stays at one throughout.
TEST_F(DeviceResourcesTest, ALostPostIsUncertainAndItsIdOnlyPollsAfterwards)
{
    const QString id = "resource-id-0000000000002";
    // Only the reply is lost. The handler has run and kept the packet, as if the target had
    // received the action.
    postReply = RelayReply::dropped();
    const Outcome lost = request(listing(), id);
    EXPECT_EQ(lost.failure, "Доставка не подтверждена. Запрос сохранён; повторного исполнения нет.");
    EXPECT_TRUE(lost.uncertain);
    // This phase is what keeps a later call with the same id from posting again.
    EXPECT_EQ(journal(id).at("phase"), "attempted");
    EXPECT_EQ(requestsTo("POST", "/api/resource-actions"), 1);

    // The post reply is still the dropped one, so this success can come only from polling the job
    // of the first post.
    const Outcome resumed = request(listing(), id);
    EXPECT_EQ(resumed.failure, "");
    EXPECT_EQ(resumed.result, pageResult);
    EXPECT_EQ(requestsTo("POST", "/api/resource-actions"), 1);
    // Still the one lookup of the first call: a resumption does not ask for the capabilities
    // again.
    EXPECT_EQ(requestsTo("GET", "/api/resource-capabilities/"), 1);
    EXPECT_EQ(journal(id).at("phase"), "completed");

    // A stored result is no answer by itself: the same id polls and verifies again.
    const qsizetype polls = requestsTo("GET", "/api/resource-actions/");
    EXPECT_EQ(request(listing(), id).result, pageResult);
    EXPECT_EQ(requestsTo("GET", "/api/resource-actions/"), polls + 1);

    // The same id with another path is another request. It is refused with certainty, because this
    // call itself sent nothing.
    const Outcome changed = request(listing("Другое"), id);
    EXPECT_EQ(changed.failure, "resource_id_changed");
    EXPECT_FALSE(changed.uncertain);
    EXPECT_EQ(requestsTo("POST", "/api/resource-actions"), 1);
}

// A lost post leaves an attempted record, which is then altered one point at a time. Each
// difference between the record and the question must stop the resumption.
TEST_F(DeviceResourcesTest, AResumptionMustMatchItsJournalInEveryPoint)
{
    const QString id = "resource-id-0000000000003";
    postReply = RelayReply::dropped();
    ASSERT_TRUE(request(listing(), id).uncertain);
    // From here on a post would be answered normally, so one made by mistake could not pass for
    // another lost delivery.
    postReply = RelayReply::json({{"id", "job-1"}});
    const Json stored = journal(id);
    // The intent is text inside the record, so it is parsed, changed and written back as text. The
    // security text is left alone and still belongs to the old intent.
    const auto withIntent = [&stored](const char *key, const char *value) {
        Json record = stored;
        Json intent = parsedText(record.at("packet").at("intent"));
        intent[key] = value;
        record["packet"]["intent"] = goJson(intent);
        return record;
    };
    const auto with = [&stored](const Json::json_pointer &at, const Json &value) {
        Json record = stored;
        record[at] = value;
        return record;
    };
    // Four cases change the record; "another action" keeps the record and changes the question
    // instead.
    const struct
    {
        const char *name;
        Json record;
        QString action;
    } cases[] = {
        {"another target", withIntent("target", "dev2"), "file.list"},
        {"another action", stored, "file.resources"},
        {"another stored key", with(Json::json_pointer("/key"), base64Encode(randomBytes(32))), "file.list"},
        {"another command id", with(Json::json_pointer("/packet/command_id"), "resource-id-0000000000004"), "file.list"},
        {"another host", with(Json::json_pointer("/packet/host_id"), "dev2"), "file.list"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes a full copy made from the stored record, so changes do not add up from
        // one case to the next.
        rewriteJournal(journalPath(id), c.record);
        const Outcome outcome = request(listing(), id, c.action);
        EXPECT_EQ(outcome.failure, "resource_id_changed");
        EXPECT_FALSE(outcome.uncertain);
    }
    EXPECT_EQ(requestsTo("POST", "/api/resource-actions"), 1);
    // No poll went out either: the mismatch is found before the relay is asked about the job.
    EXPECT_EQ(requestsTo("GET", "/api/resource-actions/"), 0);

    // The untouched record, written by the same helper, still completes. The refusals above
    // therefore come from the changes and not from the rewriting.
    rewriteJournal(journalPath(id), stored);
    EXPECT_EQ(request(listing(), id).result, pageResult);
}

TEST_F(DeviceResourcesTest, AnswersThatDoNotProveTheResult)
{
    // An uncertain outcome is expected where the target signed nothing: an unsigned refusal, an
    // unknown state, or a job that never ends. A signed refusal and a record that fails its checks
    // count as certain.
    const struct
    {
        const char *name;
        std::function<Json(const Json &packet)> job;
        QString failure;
        bool uncertain;
    } cases[] = {
        {"a valid signature over another request",
         [this](const Json &packet) { return completedJob(signedResult(packet, {{"request_sha256", std::string(64, 'a')}})); },
         "Результат другой команды", false},
        {"a result for another device",
         [this](const Json &packet) { return completedJob(signedResult(packet, {{"target", "other"}})); },
         "Результат другой команды", false},
        {"a command in the place of a result",
         [this](const Json &packet) { return completedJob(signedResult(packet, {{"kind", "desktop-command"}})); },
         "Результат другой команды", false},
        {"a result of another network",
         [this](const Json &packet) { return completedJob(signedResult(packet, {{"network", "net2"}})); },
         "Результат другой команды", false},
        {"a result in another device's name",
         [this](const Json &packet) { return completedJob(signedResult(packet, {{"sender", "dev2"}})); },
         "Результат другой команды", false},
        {"a result of another command",
         [this](const Json &packet) { return completedJob(signedResult(packet, {{"id", "resource-id-9999999999999"}})); },
         "Результат другой команды", false},
        {"a signature by another key",
         [this](const Json &packet) {
             Json record = signedResult(packet);
             // The body stays valid and is signed properly, but with a foreign seed of 32 equal
             // bytes, so nothing except the check of the signature can refuse it.
             record["signature"] = base64Encode(ed25519Sign(QByteArray(32, '\5'), base64Decode(record["body"].get<QString>())));
             return completedJob(record);
         },
         "Подпись результата не подтверждена", false},
        {"a refusal without a signed result",
         [](const Json &) { return Json{{"state", "failed"}, {"detail", "resource_context_denied"}}; },
         "Устройство отказало: resource_context_denied", true},
        {"an unknown outcome", [](const Json &) { return Json{{"state", "unknown"}}; },
         "Результат неизвестен. Автоматического повтора нет.", true},
        {"a signed refusal",
         [this](const Json &packet) {
             return completedJob(signedResult(packet, {{"state", "failed"}, {"result", nullptr}, {"error", "voice_messages_not_granted"}}));
         },
         "Устройство отказало: voice_messages_not_granted", false},
        {"no terminal state", [](const Json &) { return Json{{"state", "running"}}; },
         "Ответ пока не получен. Запрос сохранён, автоматического повтора нет.", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        job = c.job;
        const qint64 started = clock.monotonicMs();
        const Outcome outcome = request();
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_TRUE(outcome.actionFailure);
        EXPECT_EQ(outcome.uncertain, c.uncertain);
        if (c.failure.startsWith("Ответ пока")) {
            // The job that keeps running is given the whole polling limit, measured on the manual
            // clock, before the request gives up.
            EXPECT_GE(clock.monotonicMs() - started, DeviceResources::pollLimitMs);
        }
    }
}

// Walks through the checks in the order a request meets them, from the form of the id over the
// capabilities to the pairing; none of these requests gets as far as a post.
TEST_F(DeviceResourcesTest, RefusalsBeforeAnythingLeaves)
{
    // This id has 15 characters and fails by its length. The dotted one below has 20, so it is the
    // dots that spoil it.
    const Outcome shortId = request(listing(), QStringLiteral("resource-id-123"));
    EXPECT_EQ(shortId.failure, "resource_id_invalid");
    const Outcome dotted = request(listing(), QStringLiteral("resource.id.00000001"));
    EXPECT_EQ(dotted.failure, "resource_id_invalid");
    EXPECT_TRUE(relay.requests().isEmpty());
    // A malformed id is refused before the local folder is created, so it leaves no trace on the
    // disk.
    EXPECT_FALSE(std::filesystem::exists(requester.local().root().toStdString()));

    capabilities = {{"online", false}, {"protocol", 1}};
    EXPECT_EQ(request().failure, "Устройство не в сети");
    capabilities = {{"online", true}, {"protocol", 0}};
    EXPECT_EQ(request().failure, "Обновите принимающее устройство для папок и голоса");
    // The protocol is still 0 here, yet a power action gets a text of its own, different from the
    // one for folders and voice.
    EXPECT_EQ(request(Json::object(), std::nullopt, "power.inspect").failure,
              "Обновите принимающий компьютер для удалённого запуска");
    // The capabilities are good again, so the missing pairing is the only reason left for the next
    // refusal.
    capabilities = {{"online", true}, {"protocol", 1}};
    EXPECT_EQ(run(requester.request("unpaired", "file.list", listing())).failure,
              "Подключите устройство по его защищённому коду");
    EXPECT_EQ(requestsTo("POST", "/api/resource-actions"), 0);
}

// Changes the stored pairing grant one field at a time and asks for the peer's key. The grant must
// name this network, computer, control and control key, and hold at this moment.
TEST_F(DeviceResourcesTest, APeersKeyComesOnlyFromAnOwnerSignedGrantThatHoldsNowForThisControl)
{
    const QString expired = QStringLiteral("Привязка устройства истекла");
    const std::string key = PeerSigner::grantKey(QStringLiteral("net1"), QStringLiteral("dev1")).toStdString();
    const Json paired = runTask(control.link.deviceVault().state());
    const Json entry = paired.at("peer_grants").at(key);
    const Json grant = decodeRecordBody(entry.at("grant"));
    // Grants count in whole seconds and both ends belong to the valid span: expires = now and
    // not_before = now still hold, while now - 1 and now + 1 are refused.
    const std::int64_t now = clock.wallMs() / 1000;
    const struct
    {
        const char *name;
        Json change;
        QString failure;
    } cases[] = {
        {"as paired", Json::object(), QString()},
        {"expiring this second", {{"expires", now}}, QString()},
        {"expired", {{"expires", now - 1}}, expired},
        {"valid from this second", {{"not_before", now}}, QString()},
        {"not yet valid", {{"not_before", now + 1}}, expired},
        {"for another control", {{"subject", "ctl2"}}, expired},
        {"for another key", {{"subject_key", base64Encode(randomBytes(32))}}, expired},
        {"of another network", {{"network", "net2"}}, expired},
        {"for another computer", {{"target", "dev2"}}, expired},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json changed = grant;
        changed.update(c.change);
        Json state = paired;
        const QByteArray body = QByteArray::fromStdString(goJson(changed));
        // Signed again by the owner after the change, so the signature is valid and the refusal
        // can come only from what the grant says.
        state["peer_grants"][key]["grant"]
            = Json{{"body", base64Encode(body)}, {"signature", base64Encode(ed25519Sign(computer.ownerSeed(), body))}};
        runTask(control.link.deviceVault().save(state));

        QString failure;
        QString found;
        try {
            found = runTask(requester.peerKey(QStringLiteral("dev1")));
        } catch (const Failure &refusal) {
            failure = refusal.message();
        }
        EXPECT_EQ(failure, c.failure);
        // A refused grant must yield no key at all, not a key along with an error.
        EXPECT_EQ(found, c.failure.isEmpty() ? computer.deviceKey() : QString());
    }

    // The underscore is there because unsigned is a keyword. The replaced signature has the 64
    // bytes of a real Ed25519 one, so it is not refused for its length.
    Json unsigned_ = paired;
    unsigned_["peer_grants"][key]["grant"]["signature"] = base64Encode(QByteArray(64, '\0'));
    // Text in the place of an entry must be handled as a missing pairing, not end in a JSON type
    // error.
    Json notAnEntry = paired;
    notAnEntry["peer_grants"][key] = "grant";
    for (const Json &state : {unsigned_, notAnEntry}) {
        runTask(control.link.deviceVault().save(state));
        // The text is the one an unpaired device gets, not the one for an expired pairing: a grant
        // without the owner's signature counts as none.
        EXPECT_EQ(failureMessage([this] { runTask(requester.peerKey(QStringLiteral("dev1"))); }),
                  "Подключите устройство по его защищённому коду");
    }
}

TEST_F(DeviceResourcesTest, AnotherAccountScopeStopsTheRequest)
{
    // Before the post nothing has left: the failure is certain and nothing is posted.
    onCapabilities = [this] { control.link.setStateForTest({.networkId = QStringLiteral("net2")}); };
    // The hook moved the link to net2 while the capabilities were being fetched, that is after the
    // request began and before its post.
    const Outcome before = request();
    EXPECT_EQ(before.failure, "resource_scope_changed");
    EXPECT_FALSE(before.uncertain);
    EXPECT_EQ(requestsTo("POST", "/api/resource-actions"), 0);

    // While the post is under way the action may run: uncertain, and the journal stays attempted.
    control.link.setStateForTest({.networkId = QStringLiteral("net1")});
    // Without this the capabilities handler would move the link to net2 again and the request
    // would stop before the post once more.
    onCapabilities = [] {};
    onPost = [this] { control.link.setStateForTest({.deviceId = QStringLiteral("ctl2")}); };
    const QString id = "resource-id-0000000000004";
    // Resolved while the link still is ctl: journalPath asks the requester for its root at each
    // call, and the request below ends with another device id in place.
    const QString journal = journalPath(id);
    const Outcome during = request(listing(), id);
    EXPECT_EQ(during.failure, "Доставка не подтверждена. Запрос сохранён; повторного исполнения нет.");
    EXPECT_TRUE(during.uncertain);
    EXPECT_EQ(readJsonFile(journal.toStdString()).at("phase"), "attempted");
    // The count covers both halves of the case; the first half added nothing to it.
    EXPECT_EQ(requestsTo("POST", "/api/resource-actions"), 1);
}

TEST_F(DeviceResourcesTest, ALinkedJournalIsRefused)
{
    const QString id = "resource-id-0000000000005";
    std::filesystem::create_directories((requester.local().root() + "/outbox").toStdString());
    // The link's target is not created here. A test for existence that follows links would report
    // no file, so the link itself has to be noticed.
    std::filesystem::create_symlink(computer.broker.data() / "elsewhere.json", journalPath(id).toStdString());
    EXPECT_EQ(request(listing(), id).failure, "resource_journal_link");
    EXPECT_TRUE(relay.requests().isEmpty());
}

// When the target is the requester itself, files are answered from the local store: no request
// reaches the relay and no outbox is created.
TEST_F(DeviceResourcesTest, OwnDeviceActionsNeverTravel)
{
    std::filesystem::create_directories(computer.broker.data() / "docs");
    const LocalResourceStore store = requester.local();
    runTask(store.addRoot(qpath(computer.broker.data() / "docs")));
    // The store gives a root its id when it is added, so the id is read back from the settings.
    const Json id = runTask(store.settings())["roots"][0]["id"];
    const Outcome page = run(requester.request("ctl", "file.list", {{"resource", id}}));
    EXPECT_EQ(page.result, Json({{"entries", Json::array()}, {"next", nullptr}, {"read_only", true}}));
    EXPECT_EQ(run(requester.request("ctl", "power.probe", Json::object())).failure, "Недопустимое локальное действие питания");
    EXPECT_TRUE(relay.requests().isEmpty());
    EXPECT_FALSE(std::filesystem::exists((store.root() + "/outbox").toStdString()));
}

TEST_F(DeviceResourcesTest, TheLargestVoiceMessageGoesUpOverASlowLinkLongPastTheConnectionLimit)
{
    // Read at 112 KiB a second, the largest message takes the relay 17 s: more than the 10 s a
    // connection gets, and than the 15 s an answer may take once the whole message went out.
    const QByteArray message(1'920'044, 'v');
    qint64 received = 0;
    relay.route("PUT", "/api/resource-audio/*", [&received](const RelayRequest &request) {
        received = request.bodySize;
        return RelayReply::json(Json::object());
    });
    relay.setKeptBodyLimit(0);
    // 112 KiB are 114,688 bytes, and 1,920,044 / 114,688 gives about 16.7 seconds. The bound of
    // 15,000 ms at the end thus proves that the upload really outlasted the limits.
    relay.throttleReads({112 * 1024, 1s});
    const qint64 started = clock.monotonicMs();
    const QString path = "/api/resource-audio/" + QString(40, 'b');
    // An empty text means that no failure came. The clock moves in steps of one second, and the
    // throttled reads and the time limits under test run on it.
    EXPECT_EQ(failureDriving(clock, requester.binary("PUT", path, message), 1s), "");
    EXPECT_EQ(received, message.size());
    EXPECT_GT(clock.monotonicMs() - started, 15'000);
}

TEST_F(DeviceResourcesTest, AudioGoesOnlyOverHttpsOrToThisMachine)
{
    for (const QString &address : {QStringLiteral("http://127.0.0.2:1/api/resource-audio/a"),
                                   QStringLiteral("ftp://127.0.0.1/api/resource-audio/a"),
                                   QStringLiteral("ws://localhost/api/resource-audio/a")}) {
        SCOPED_TRACE(address.toStdString());
        EXPECT_EQ(failureDriving(clock, requester.binary("GET", address, std::nullopt), 1s), "HTTPS required");
    }
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(DeviceResourcesTest, AComputerSignsThroughItsBroker)
{
    const DeviceResources own = deviceResources(computer.link);
    const std::int64_t now = clock.wallMs() / 1000;
    // Built by hand because sign is called directly here, without the request that otherwise fills
    // in these fields.
    const Json intent{{"version", 1}, {"kind", "desktop-command"}, {"network", "net1"}, {"sender", "dev1"},
                      {"target", "ctl"}, {"id", "resource-from-computer-01"}, {"action", "file.list"},
                      {"value", plainJson(listing())}, {"issued", now - 2}, {"expires", now + 40}};
    const Json signedIntent = runTask(own.sign(intent));
    EXPECT_TRUE(DeviceVault::verify(signedIntent, computer.deviceKey()));
    EXPECT_EQ(base64Decode(signedIntent.at("body").get<QString>()).toStdString(), goJson(intent));
    // One pairing serves both directions: the computer finds the control's key, and the control
    // finds the computer's.
    EXPECT_EQ(runTask(own.peerKey("ctl")), control.key());
    EXPECT_EQ(runTask(requester.peerKey("dev1")), computer.deviceKey());
}

TEST_F(DeviceResourcesTest, ABrokerRefusalIsNeverTakenForASignature)
{
    const DeviceResources own = deviceResources(computer.link);
    const std::int64_t now = clock.wallMs() / 1000;
    // No grant pairs the computer with "stranger": its broker signs nothing for it.
    const Json intent{{"version", 1}, {"kind", "desktop-command"}, {"network", "net1"}, {"sender", "dev1"},
                      {"target", "stranger"}, {"id", "resource-from-computer-02"}, {"action", "file.list"},
                      {"value", plainJson(listing())}, {"issued", now - 2}, {"expires", now + 40}};

    // The broker's own code follows the prefix, so the refusal surfaces as a failure and its reply
    // is not passed on as a signed record.
    EXPECT_EQ(failureMessage([&] { runTask(own.sign(intent)); }), "Защищённая привязка: desktop_peer_denied");
    // The requester here is the control, where a broker call ends with a text that no native
    // executor is ready.
    EXPECT_EQ(failureMessage([&] { runTask(requester.broker(Json{{"op", "peer.public"}, {"network", "net1"}, {"peer", "dev1"}})); }),
              "Нативный ресурсный исполнитель этой установки ещё не готов");
}

// The wake host and the operating system's wake settings of a computer, recorded.
struct RecordingPower : PowerHost
{
    QCoro::Task<Json> configure(Json, Json, Json) override { return answer("configure"); }
    QCoro::Task<Json> routes(Json, Json) override { return answer("routes"); }
    QCoro::Task<Json> reserve(Json, Json, Json) override { return answer("reserve"); }
    QCoro::Task<Json> signal(Json, Json, Json signedIntent) override
    {
        // Kept so that a case can check whose key signed the command that reached the host.
        signedIntents.push_back(signedIntent);
        return answer("signal");
    }
    QCoro::Task<> setOwnerPermission(bool enabled) override
    {
        // Recorded before the hook runs, so a case whose hook moves the network still sees that
        // the permission was set.
        permissions.push_back(enabled);
        if (duringPermission)
            duringPermission();
        co_return;
    }

    QCoro::Task<Json> answer(QString action)
    {
        actions.append(action);
        // The count grows with each action that runs, so a second run would give a different
        // result. An equal result therefore proves that the stored one was returned.
        co_return Json{{"ran", action}, {"count", actions.size()}};
    }

    QStringList actions;
    std::vector<Json> signedIntents;
    std::vector<bool> permissions;
    // Filled by RecordedPowerLink, not by the host's own methods; it stands for the changes to the
    // operating system.
    std::vector<bool> wakeSettings;
    std::function<void()> duringPermission;
    // Called as a local power action takes the host, right before it claims its record.
    std::function<void()> whenHostTaken;
};

// Keeps the computer's real link and replaces only the power host and the system's wake settings,
// so journals, signing and settings run as they normally do.
class RecordedPowerLink : public LinkResources
{
public:
    RecordedPowerLink(NetworkLink &link, RecordingPower &power) : LinkResources(link), m_power(power) {}

    PowerHost &wakeHost(PowerHostTools) override
    {
        // Asking for the host is the last step before a local action claims its record, which lets
        // a case slip a change in between the first checks and the claim.
        if (m_power.whenHostTaken)
            m_power.whenHostTaken();
        return m_power;
    }
    QCoro::Task<Json> configureWakeSettings(bool enabled) override
    {
        m_power.wakeSettings.push_back(enabled);
        co_return Json{{"configured", enabled}};
    }

private:
    // Owned by the fixture, which has to outlive this link.
    RecordingPower &m_power;
};

// The computer dev1 acts on itself through its own resources, with the recording host behind them.
class LocalPowerTest : public DeviceResourcesTest
{
protected:
    Outcome local(const QString &action, Json value, const QString &id)
    {
        return run(own.request("dev1", action, std::move(value), id));
    }

    Json settings() { return runTask(own.local().settings()); }

    // Declared ahead of the resources below, whose link keeps a reference to it.
    RecordingPower power;
    DeviceResources own{std::make_shared<RecordedPowerLink>(computer.link, power)};
};

TEST_F(LocalPowerTest, ACompletedRecordIsReturnedAndNeverRunAgain)
{
    const QString id = "local-power-id-0001";
    EXPECT_FALSE(runTask(own.hasRequest(id, "dev1")));
    const Outcome first = local("power.signal", {{"route", "r1"}}, id);
    ASSERT_EQ(first.failure, "");
    EXPECT_EQ(first.result, Json({{"ran", "signal"}, {"count", 1}}));
    ASSERT_EQ(power.signedIntents.size(), 1u);
    EXPECT_TRUE(DeviceVault::verify(power.signedIntents[0], computer.deviceKey()));
    EXPECT_TRUE(runTask(own.hasRequest(id, "dev1")));

    // The count in this result is still 1, so it comes from the record and not from a second
    // signal.
    EXPECT_EQ(local("power.signal", {{"route", "r1"}}, id).result, first.result);
    EXPECT_EQ(power.actions, QStringList({"signal"}));
    // The id is bound to its value: route r2 under an id used for r1 is refused and neither run
    // nor answered from the record.
    EXPECT_EQ(local("power.signal", {{"route", "r2"}}, id).failure, "resource_id_changed");
    EXPECT_EQ(local("power.inspect", Json::object(), "local-power-id-0002").failure,
              "Недопустимое локальное действие питания");
    EXPECT_EQ(power.actions, QStringList({"signal"}));
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(LocalPowerTest, AComputerSignedOutOrNoLongerTrustedRunsNone)
{
    for (const NetworkLink::TestState left : {NetworkLink::TestState{.signedIn = false}, NetworkLink::TestState{.trusted = false}}) {
        computer.link.setStateForTest(left);
        EXPECT_EQ(local("power.signal", {{"route", "r1"}}, "local-power-id-0009").failure,
                  "Недопустимое локальное действие питания");
        // Both flags are restored, so the next state is tested alone and the lookup at the end
        // runs on a signed-in, trusted computer.
        computer.link.setStateForTest({.signedIn = true, .trusted = true});
    }
    EXPECT_TRUE(power.actions.isEmpty());
    // The refusal came before a record was claimed, so the id is still free.
    EXPECT_FALSE(runTask(own.hasRequest("local-power-id-0009", "dev1")));
}

TEST_F(LocalPowerTest, AnUnknownRecordBlocksItsId)
{
    const QString id = "local-power-id-0003";
    const Json value{{"enabled", true}};
    // Has to equal the digest the request works out from its action and value. With another digest
    // the id would be refused as changed, and the unknown phase would never be reached.
    const QString digest = resourceHash(QByteArray::fromStdString(goJson(Json::array({"power.configure", value}))));
    runTask(own.localPowerJournal()->write("local-" + resourceHash(id.toUtf8()),
                                           {{"phase", "unknown"}, {"digest", digest}, {"signed", Json::object()}}));
    EXPECT_EQ(local("power.configure", value, id).failure,
              "Результат прежнего сигнала неизвестен. Автоматического повтора нет");
    EXPECT_TRUE(power.actions.isEmpty());
}

TEST_F(LocalPowerTest, ARecordSavedMeanwhileKeepsTheActionFromRunning)
{
    const QString id = "local-power-id-0005";
    const std::unique_ptr<PowerJournal> journal = own.localPowerJournal();
    // Any later attempt to claim this id must find this record and leave it whole, which the final
    // read compares field by field.
    const Json other{{"phase", "completed"}, {"digest", "another run's"}, {"result", Json::object()}};
    power.whenHostTaken = [&] {
        // Queued before the claim, as another run of the same id would be.
        QCoro::Task<> writing = journal->write("local-" + resourceHash(id.toUtf8()), other);
    };

    // The first lookup found nothing, so the action went on; the claim then met the record queued
    // by the hook and gave way instead of overwriting it.
    EXPECT_EQ(local("power.signal", {{"route", "r1"}}, id).failure, "Запрос уже сохранён, проверьте результат");

    EXPECT_TRUE(power.actions.isEmpty());
    EXPECT_EQ(runTask(journal->read("local-" + resourceHash(id.toUtf8()))), other);
}

TEST_F(LocalPowerTest, AnAccountOrDeviceThatChangesBeforeTheHostRunsStopsTheAction)
{
    const struct
    {
        const char *name;
        NetworkLink::TestState change;
    } cases[] = {
        {"another device", {.deviceId = QStringLiteral("dev2")}},
        {"signed out", {.signedIn = false}},
        {"no longer trusted", {.trusted = false}},
    };
    int next = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The change comes after the request was accepted but before the host runs, so only a
        // second check at that point can stop it.
        power.whenHostTaken = [&] { computer.link.setStateForTest(c.change); };

        // Gives local-power-id-0010, then 0011 and 0012. A fresh id for each case keeps a record
        // left by one from answering the next.
        const QString id = QStringLiteral("local-power-id-%1").arg(10 + next++, 4, 10, QLatin1Char('0'));
        EXPECT_EQ(local("power.signal", {{"route", "r1"}}, id).failure, "Аккаунт или устройство изменились");

        computer.link.setStateForTest({.deviceId = QStringLiteral("dev1"), .signedIn = true, .trusted = true});
    }
    EXPECT_TRUE(power.actions.isEmpty());
}

TEST_F(LocalPowerTest, AnIdOutsideTheCommandFormIsNeverLookedUp)
{
    // Where an id that climbs out of the outbox would land.
    const std::filesystem::path root = own.local().root().toStdString();
    std::filesystem::create_directories(root / "outbox");
    // A real file waits where the climbing id would lead, so a lookup that followed it would find
    // something instead of failing for lack of a file.
    test::writeText(root / "outside-the-outbox.json", "{}");
    // After the climbing id come one of 13 characters, one of 101, and one that is well formed
    // except for the blank at its end.
    const QString ids[] = {"../outside-the-outbox", "short-id-0001", QString(101, u'a'), "local-power-id-0001 "};
    // The computer's own id and another device's are both tried, as a local and a remote request
    // keep their records in different places.
    for (const QString &target : {QStringLiteral("dev1"), QStringLiteral("dev2")}) {
        for (const QString &id : ids)
            EXPECT_EQ(failureMessage([&] { runTask(own.hasRequest(id, target)); }), "resource_id_invalid")
                << target.toStdString() << " " << id.toStdString();
    }
}

TEST_F(LocalPowerTest, SwitchingNetworkPowerOffHoldsWithoutTheBroker)
{
    Json all = settings();
    for (const char *key : {"power_network_enabled", "power_shutdown_enabled", "wake_enabled", "wake_mediator", "wake_diagnostics"})
        all[key] = true;
    runTask(own.local().save(all));
    computer.broker.stop();

    // The failure is reported, yet the switches must already be off: switching off may not depend
    // on a broker that can sign the change.
    EXPECT_NE(run(own.configureNetworkPower(false)).failure, "");
    const Json after = settings();
    for (const char *key : {"power_network_enabled", "power_shutdown_enabled", "wake_enabled", "wake_mediator"})
        EXPECT_EQ(after[key], false) << key;
    // Switching off clears four keys and leaves this one as it was, whereas switching on sets all
    // five.
    EXPECT_EQ(after["wake_diagnostics"], true);
    EXPECT_TRUE(power.permissions.empty());
}

TEST_F(LocalPowerTest, SwitchingNetworkPowerOnSetsEveryKey)
{
    const Outcome outcome = run(own.configureNetworkPower(true));
    ASSERT_EQ(outcome.failure, "");
    // This is the answer of the wake settings step, so the call ends with that step's result.
    EXPECT_EQ(outcome.result, Json({{"configured", true}}));
    const Json after = settings();
    for (const char *key : {"power_network_enabled", "power_shutdown_enabled", "wake_enabled", "wake_mediator", "wake_diagnostics"})
        EXPECT_EQ(after[key], true) << key;
    EXPECT_EQ(power.permissions, std::vector<bool>({true}));
    EXPECT_EQ(power.wakeSettings, std::vector<bool>({true}));
}

TEST_F(LocalPowerTest, WhatThePanelSavesWhileNetworkPowerSwitchesOnIsKept)
{
    // The voice switch and a folder saved on the panel while the owner publishes its members.
    relay.route("POST", "/api/power-membership/*", [this](const RelayRequest &) {
        // Runs while the switch waits for the relay, as a save on the panel would. Writing back
        // settings read before the wait would lose the voice switch and the folder.
        Json changed = own.local().readSettings();
        changed["voice_messages"] = true;
        changed["roots"] = Json::array({"/home/ana/Отчёты"});
        own.local().writeSettings(changed);
        return RelayReply::json({{"ok", true}});
    });

    ASSERT_EQ(run(own.configureNetworkPower(true)).failure, "");

    const Json after = settings();
    EXPECT_EQ(after["voice_messages"], true);
    EXPECT_EQ(after["roots"], Json::array({"/home/ana/Отчёты"}));
    for (const char *key : {"power_network_enabled", "power_shutdown_enabled", "wake_enabled", "wake_mediator", "wake_diagnostics"})
        EXPECT_EQ(after[key], true) << key;
}

TEST_F(LocalPowerTest, NetworkPowerWhoseNetworkMovedWhilePublishingLeavesTheSystemAlone)
{
    power.duringPermission = [this] { computer.link.setStateForTest({.networkId = QStringLiteral("net2")}); };
    EXPECT_EQ(run(own.configureNetworkPower(true)).failure, "Аккаунт или устройство изменились");
    EXPECT_EQ(power.permissions, std::vector<bool>({true}));
    // The permission had already been handed to the host when the network moved; the check after
    // it keeps the system's settings untouched.
    EXPECT_TRUE(power.wakeSettings.empty());
}

TEST_F(LocalPowerTest, NetworkPowerWhoseNetworkMovedWhileTheOwnerPublishedItsMembersIsNotSwitchedOn)
{
    // The owner's publish succeeds and ends its sync without looking at the network again.
    relay.route("POST", "/api/power-membership/*", [this](const RelayRequest &) {
        computer.link.setStateForTest({.networkId = QStringLiteral("net2")});
        return RelayReply::json({{"ok", true}});
    });
    EXPECT_EQ(run(own.configureNetworkPower(true)).failure, "Изменилась сеть устройства");
    // The publish itself went through once, so the refusal comes from the look at the network that
    // follows it.
    EXPECT_EQ(requestsTo("POST", "/api/power-membership/"), 1);
    EXPECT_TRUE(power.permissions.empty());
    // The key may be missing altogether, in which case value gives null; missing and false both
    // pass as not switched on.
    EXPECT_NE(settings().value("power_network_enabled", Json()), Json(true));
}

TEST(ResourceJournal, AJournalThatCannotBeWrittenWholeIsNotLeftBehind)
{
    const TempDir folder;
    const QString journal = qpath(folder / "action.json");
    refuseSyncs = true;
    const QString failure = failureMessage([&] { createJournal(journal, Json{{"phase", "attempted"}}); });
    // Reset straight after the one call, as the flag holds for the whole process and later tests
    // write files too.
    refuseSyncs = false;

    EXPECT_TRUE(failure.startsWith("Не удалось записать")) << failure.toStdString();
    // A leftover would do more than waste space: creation refuses a path that exists, so the retry
    // below would fail.
    EXPECT_FALSE(QFileInfo::exists(journal));
    createJournal(journal, Json{{"phase", "attempted"}});
    EXPECT_EQ(readJsonFile(folder / "action.json"), Json({{"phase", "attempted"}}));
}

TEST(ResourceJournal, AJournalAlreadyThereIsNeverReplaced)
{
    const TempDir folder;
    const QString journal = qpath(folder / "action.json");
    createJournal(journal, Json{{"phase", "attempted"}});

    // The text ends with the system's message for EEXIST, which shows that the existing file
    // itself stopped the creation.
    EXPECT_EQ(failureMessage([&] { createJournal(journal, Json{{"phase", "creating"}}); }),
              "Не удалось создать " + journal + ": " + QString::fromLocal8Bit(std::strerror(EEXIST)));
    EXPECT_EQ(readJsonFile(folder / "action.json"), Json({{"phase", "attempted"}}));
}

TEST(DeviceResourcesDigest, MatchesTheSharedVectors)
{
    for (const Json &vector : vectorCases("desktop_intent.json")) {
        // The fixture signs its results with this same function, so the other cases would not
        // notice a change in the digest. The stored vectors pin its value from outside.
        EXPECT_EQ(DeviceResources::requestDigest(vector.at("intent"), vector.at("security").get<QString>()),
                  vector.at("request_sha256").get<QString>());
    }
}

} // namespace
} // namespace brevanta::test
