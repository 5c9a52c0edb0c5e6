/*
 * Joins a computer, "dev1", and a control device, "ctl", through a relay double, so that tests can
 * send device actions between them and look at what was posted, answered and journaled. A
 * requester posts a signed packet, the relay's route turns it into a frame for the other side's
 * executor, and the answers gathered in `replies` are what the requester's polling then reads.
 * Tests may also skip the relay by building a frame with signedFrame and handing it over with
 * deliver. Power actions end in recorders shared by both executors. Time comes from one manual
 * clock that must stay close to the real one, because the brokers check intents against real time.
 */
#pragma once

#include "app/resources/device_resources.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/ed25519.h"
#include "app/common/private_files.h"
#include "app/common/programs.h"
#include "app/network/link_resources.h"
#include "app/resources/power_target.h"
#include "app/resources/resource_action_failure.h"
#include "app/resources/voice_audio.h"
#include "app/trust/pairing_records.h"
#include "local_relay/relay_power_routes.h"
#include "tests/support/app/clock_drive.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/fake_sound.h"
#include "tests/support/app/paired_devices.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include <signal.h>

namespace brevanta::test {

using namespace std::chrono_literals;

// `text` must hold a string: get_ref throws a type error of the JSON library otherwise, which is
// not a ValidationFailure. Callers that expect other types check first or catch std::exception.
inline Json executorParsedText(const Json &text)
{
    const std::string &bytes = text.get_ref<const std::string &>();
    return parseJson(bytes, bytes.size());
}

// Whether two JSON values are equal whatever the order of their keys: the broker signs its
// canonical form, whose keys are sorted.
inline bool sameJson(const Json &left, const Json &right)
{
    // nlohmann::json keeps its keys sorted, so parsing both dumps into it drops the order of
    // insertion. The order of array elements still counts.
    return nlohmann::json::parse(left.dump()) == nlohmann::json::parse(right.dump());
}

// The signed result a "job_state" frame carries, decoded; null when it carries none.
inline Json resultOf(const Json &frame)
{
    // An absent detail, one that is not a string and an empty one are alike here: the frame
    // carries no result.
    const Json detail = frame.value("detail", Json());
    if (!detail.is_string() || detail.get_ref<const std::string &>().empty())
        return Json();
    Json parsed;
    try {
        parsed = executorParsedText(detail);
    } catch (const ValidationFailure &) {
        // Detail that is plain text and not JSON is treated as no result, so a test can pass in a
        // frame of a failed action too.
        return Json();
    }
    if (!parsed.is_object() || !parsed.contains("signed_resource_result"))
        return Json();
    return decodeRecordBody(parsed.at("signed_resource_result"));
}

// The target side of a wake host, recorded.
struct RecordingTarget : PowerTarget
{
    // The values are taken by copy, so they live in the coroutine's own frame however long it is
    // suspended.
    QCoro::Task<Json> prepareShutdown(Json value, Json) override { return answer("shutdown", value); }
    QCoro::Task<Json> offer(Json) override { return answer("offer", Json::object()); }
    QCoro::Task<Json> prepare(Json value, Json) override { return answer("prepare", value); }
    QCoro::Task<Json> inspect() override
    {
        // Recorded before the hook runs, so the hook already finds "inspect" in `calls`; what it
        // changes takes effect before the report is given.
        calls.append("inspect");
        if (duringInspect)
            duringInspect();
        co_return Json{{"interfaces", Json::array()}};
    }
    QCoro::Task<Json> augment(Json report) override
    {
        calls.append("augment");
        // The mark lets a test tell a report that passed through here from the bare one of
        // inspect.
        report["augmented"] = true;
        co_return report;
    }
    QCoro::Task<bool> readyProof() override
    {
        calls.append("readyProof");
        co_return true;
    }
    void afterReply(QString testId) override { calls.append("afterReply " + testId); }
    void cancelBeforeReply() override { calls.append("cancelBeforeReply"); }

    // Shared by shutdown, offer and prepare. The call is recorded before a failure is thrown, so a
    // refused call shows in `calls` too. `failing` does not touch inspect, augment or readyProof.
    QCoro::Task<Json> answer(QString name, Json value)
    {
        calls.append(name);
        if (failing)
            throw ValidationFailure("host refused " + name);
        co_return Json{{"prepared", true}, {"test_id", "test-1"}, {"value", value}};
    }

    QStringList calls;
    bool failing = false;
    std::function<void()> duringInspect;
};

// The mediator side of a wake host, recorded; its signal fails when asked to.
struct RecordingHost : PowerHost
{
    // `failing` applies to configure, routes, reserve and signal alike, as they share answer.
    // Setting the owner's permission neither fails nor leaves a trace in `calls`.
    QCoro::Task<Json> configure(Json, Json, Json) override { return answer("configure"); }
    QCoro::Task<Json> routes(Json, Json) override { return answer("routes"); }
    QCoro::Task<Json> reserve(Json, Json, Json) override { return answer("reserve"); }
    QCoro::Task<Json> signal(Json, Json, Json) override { return answer("signal"); }
    QCoro::Task<> setOwnerPermission(bool) override { co_return; }

    QCoro::Task<Json> answer(QString name)
    {
        calls.append(name);
        if (failing)
            throw Failure("the network is down");
        co_return Json{{"ran", name}};
    }

    QStringList calls;
    bool failing = false;
};

// Replaces the two power ends of a real link and leaves the rest of LinkResources as it is. It
// holds references, so the recorders must outlive it; the fixture declares them before the
// executors for that reason.
class RecordedWakeLink : public LinkResources
{
public:
    RecordedWakeLink(NetworkLink &link, RecordingHost &host, RecordingTarget &target)
        : LinkResources(link), m_host(host), m_target(target)
    {
    }

    PowerHost &wakeHost(PowerHostTools) override { return m_host; }
    PowerTarget &powerTarget(PowerHostTools) override { return m_target; }

private:
    RecordingHost &m_host;
    RecordingTarget &m_target;
};

// One way a device action reaches its executor: a computer whose broker admits it, or a device
// that verifies it with its own vault.
struct Road
{
    const char *name;
    // The two ends are borrowed from the fixture: the requester is the side that asks, the
    // executor the one that runs the action. `target` and `sender` are their ids as the intent
    // names them.
    DeviceResources *requester;
    DeviceResources *executor;
    QString target;
    QString sender;
};

// Tests derive from this to get two paired devices. `roads` lists both directions, so a test can
// run the same check against the broker and against the vault.
class ResourceExecutorTest : public ::testing::Test
{
protected:
    ResourceExecutorTest()
    {
        relay.authority().trustInThisProcess();
        control.pairWith(computer);
        // Reports the asked device as online whichever it is, so requests are not held back for
        // want of a target.
        relay.route("GET", "/api/resource-capabilities/*", [](const RelayRequest &) {
            return RelayReply::json({{"online", true}, {"protocol", 1}});
        });
        // The relay hands a posted action to its target's bridge and keeps the frames it answers.
        relay.route("POST", "/api/resource-actions", [this](const RelayRequest &request) {
            const Json packet = request.json();
            const QString host = packet.at("host_id").get<QString>();
            // There are two devices, so the sender follows from the target: a packet for "dev1"
            // came from "ctl", and one for any other host is taken to come from "dev1".
            Json frame = frameOf(packet, host == "dev1" ? "ctl" : "dev1");
            // Kept before the executor sees it, so that a frame that gets no answer can still be
            // examined.
            delivered.push_back(frame);
            (host == "dev1" ? onComputer : onControl).receive(frame, [this](Json reply) { replies.push_back(reply); });
            // The task of the executor is not awaited: the post is answered with a job id whether
            // or not the action has ended, and the requester learns the outcome by polling.
            return RelayReply::json({{"id", "job-1"}});
        });
        // The id asked for is not looked at: the newest answer stands for whichever job is polled,
        // and "queued" is told until there is one. Each answer must have both a state and a
        // detail.
        relay.route("GET", "/api/resource-actions/*", [this](const RelayRequest &) {
            if (replies.empty())
                return RelayReply::json({{"state", "queued"}});
            return RelayReply::json({{"state", replies.back().at("state")}, {"detail", replies.back().at("detail")}});
        });
        relay.route("GET", "/api/resource-audio/*", [this](const RelayRequest &request) {
            // The request is noted and the hook run before the reply is built, so the hook can
            // still change `audio` or `audioStatus` for this very reply.
            audioRequests.append(request.captures.value(0));
            if (onAudio)
                onAudio();
            return RelayReply::raw(audioStatus, audio, "audio/wav");
        });
        relay.route("POST", "/api/resource-audio", [this](const RelayRequest &request) {
            audioPosts.push_back(request.json());
            return RelayReply::json({{"id", createdAudioId}});
        });
        // What is uploaded here is what the download route serves from then on, whatever the id.
        relay.route("PUT", "/api/resource-audio/*", [this](const RelayRequest &request) {
            audio = request.body;
            return RelayReply::json(Json::object());
        });
    }

    // The signed packet is passed on as it came: its security is kept and its intent becomes the
    // frame's text. A packet without a command id, security or intent throws here.
    static Json frameOf(const Json &packet, const QString &sender)
    {
        return Json{{"type", "resource_command"},  {"job_id", 7},
                    {"sender_id", sender},          {"command_id", packet.at("command_id")},
                    {"project_id", "resource-native-v1"}, {"full_access", false},
                    {"security", packet.at("security")},  {"text", packet.at("intent")}};
    }

    // Runs a request on its requester to the end, moving the clock past each pause of its polling.
    std::pair<Json, QString> run(QCoro::Task<Json> task)
    {
        bool finished = false;
        std::pair<Json, QString> outcome;
        // The lambda captures nothing and gets everything as parameters: the lambda object is gone
        // after this statement, and a suspended coroutine would be left with dangling captures.
        // Parameters are kept in the coroutine's frame, and the two references point to locals of
        // run.
        auto driving = [](QCoro::Task<Json> task, bool &finished, std::pair<Json, QString> &outcome) -> QCoro::Task<> {
            try {
                outcome.first = co_await std::move(task);
            } catch (const Failure &failure) {
                // An empty message in the pair means success; on a failure the JSON stays null.
                outcome.second = failure.message();
            }
            finished = true;
        }(std::move(task), finished, outcome);
        // The brokers admit an intent only a few seconds ahead of their real clocks: the test clock
        // moves on only while no action runs, and the real one catches up before the next request.
        driveClockUntil(clock, finished, 700ms, [this] { return !onComputer.busy() && !onControl.busy(); });
        // If the test clock ends 7 s ahead of the real one, this waits about 6 s, until the gap is
        // down to 1 s.
        EXPECT_TRUE(waitUntil([this] { return QDateTime::currentMSecsSinceEpoch() >= clock.wallMs() - 1000; }, 30s));
        return outcome;
    }

    // Hands `frame` to `executor` and returns what it answered.
    std::vector<Json> deliver(const DeviceResources &executor, const Json &frame)
    {
        // The callback writes to this local, so the answers must come before the executor's task
        // ends. They are returned in the order given, the final state last.
        std::vector<Json> answered;
        runTask(executor.receive(frame, [&answered](Json reply) { answered.push_back(reply); }));
        return answered;
    }

    // A frame from `road`'s sender whose intent, under a new id, is the usual one with `changes`
    // and without the keys `dropped`, signed by the sender.
    Json signedFrame(const Road &road, const Json &changes = Json::object(), const std::vector<std::string> &dropped = {})
    {
        // Intents count in whole seconds. A clock at 1000000500 ms gives 1000000, so the intent is
        // issued at 999998 and expires at 1000040, a lifetime of 42 s.
        const std::int64_t now = clock.wallMs() / 1000;
        // The counter is padded to six digits, so the first id is "resource-frame-000001". A new
        // id each time keeps an executor from answering out of the journal of an earlier frame.
        Json intent{{"version", 1}, {"kind", "desktop-command"}, {"network", "net1"}, {"sender", road.sender},
                    {"target", road.target}, {"id", QString("resource-frame-%1").arg(++frames, 6, 10, QChar('0'))},
                    {"action", "file.resources"},
                    {"value", "{}"}, {"issued", now - 2}, {"expires", now + 40}};
        // Changes go in before keys are dropped, so a key named in both ends up absent.
        intent.update(changes);
        for (const std::string &key : dropped)
            intent.erase(key);
        const QByteArray body = QByteArray::fromStdString(goJson(intent));
        Json security;
        // The control signs through its own vault, while for other senders the computer's device
        // seed signs the body directly. A changed sender inside `changes` does not alter who
        // signs, as the road decides it.
        if (road.sender == "ctl")
            security = runTask(control.link.deviceVault().sign(intent));
        else
            security = Json{{"body", base64Encode(body)}, {"signature", base64Encode(ed25519Sign(computer.deviceSeed(), body))}};
        // The command id is read from the finished intent, so it follows a changed id; dropping
        // "id" would throw here.
        return Json{{"type", "resource_command"},   {"job_id", "job-9"},
                    {"sender_id", road.sender},      {"command_id", intent.at("id")},
                    {"project_id", "resource-native-v1"}, {"full_access", false},
                    {"security", plainJson(security)},    {"text", body.toStdString()}};
    }

    // Grants a folder of `executor` holding `names` and returns the root's id.
    Json grantFolder(const DeviceResources &executor, const std::vector<std::string> &names)
    {
        // Lies in the computer's data folder even when the control is the executor. The counter
        // gives each grant a folder of its own: "granted-1", "granted-2".
        const std::filesystem::path folder = computer.broker.data() / ("granted-" + std::to_string(++granted));
        std::filesystem::create_directories(folder);
        for (const std::string &name : names)
            QFile(qpath(folder / name)).open(QIODevice::WriteOnly);
        runTask(executor.local().addRoot(qpath(folder)));
        // The new root is taken to be the last in the list, so this must directly follow addRoot.
        return runTask(executor.local().settings())["roots"].back()["id"];
    }

    // Reads the settings, merges the changes and saves the whole. The merge is of top-level
    // members: a nested object in `changes` replaces the old one entirely.
    void allow(const DeviceResources &executor, const Json &changes)
    {
        Json settings = runTask(executor.local().settings());
        settings.update(changes);
        runTask(executor.local().save(settings));
    }

    QString actions(const DeviceResources &executor) const { return executor.local().root() + "/actions"; }
    // A folder that does not exist yet counts as no journal. It has to be tested first, as
    // is_empty throws on a missing path.
    bool journaled(const DeviceResources &executor) const
    {
        const std::filesystem::path folder = actions(executor).toStdString();
        return std::filesystem::exists(folder) && !std::filesystem::is_empty(folder);
    }

    // The order of these members matters: the relay needs the clock, the devices need both, and
    // the executors need the devices' links and the recorders. The clock starts at real time
    // because the brokers compare intents with theirs.
    ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    RelayDouble relay{clock};
    Computer computer{relay, clock, "dev1"};
    Control control{relay, clock, QStringLiteral("ctl")};
    RecordingHost host;
    RecordingTarget target;
    DeviceResources onComputer{std::make_shared<RecordedWakeLink>(computer.link, host, target)};
    DeviceResources onControl{std::make_shared<RecordedWakeLink>(control.link, host, target)};
    // The requesting sides use the links' ordinary resources, without the recorders that the two
    // executors above are given.
    DeviceResources fromControl = deviceResources(control.link);
    DeviceResources fromComputer = deviceResources(computer.link);
    Road roads[2] = {{"broker", &fromControl, &onComputer, "dev1", "ctl"}, {"vault", &fromComputer, &onControl, "ctl", "dev1"}};
    std::vector<Json> delivered;
    std::vector<Json> replies;
    QByteArray audio;
    int audioStatus = 200;
    std::function<void()> onAudio;
    QStringList audioRequests;
    std::vector<Json> audioPosts;
    // The id the relay gives a posted voice message.
    std::string createdAudioId = std::string(40, 'b');
    int granted = 0;
    int frames = 0;
};

} // namespace brevanta::test
