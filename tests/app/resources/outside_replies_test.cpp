#include "tests/app/resources/resource_executor_fixture.h"

#include "app/common/json_members.h"
#include "tests/app/trust/broker_reply_rows.h"
#include "tests/support/app/outside_reply_cases.h"
#include "tests/support/app/tampering_broker.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// Who reads a reply of the broker: the device that asks for the action, or the computer that
// runs it.
enum class Reader
{
    Requester,
    Executor,
};

// One reply of the broker a device action reads; its valid form is the row of its op.
struct BrokerReply
{
    std::string op;
    Reader reader;
};

const std::vector<BrokerReply> &brokerReplies()
{
    static const std::vector<BrokerReply> replies{
        {"peer.public", Reader::Requester},
        {"desktop.prepare", Reader::Requester},
        {"desktop.open", Reader::Executor},
        {"desktop.result", Reader::Executor},
    };
    return replies;
}

// What a run of the reading code came to.
struct Shown
{
    Json result;
    QString failure;
    // An exception that is no failure of the application's own: it would reach the event loop.
    std::string escaped;
};

// Hands the reader each change of one outside reply, and holds it to what a person may meet.
class OutsideRepliesTest : public ResourceExecutorTest
{
protected:
    Shown drive(QCoro::Task<Json> task)
    {
        bool finished = false;
        Shown outcome;
        auto driving = [](QCoro::Task<Json> task, bool &finished, Shown &outcome) -> QCoro::Task<> {
            try {
                outcome.result = co_await std::move(task);
            } catch (const Failure &failure) {
                outcome.failure = failure.message();
            } catch (const std::exception &other) {
                outcome.escaped = other.what();
            }
            finished = true;
        }(std::move(task), finished, outcome);
        driveClockUntil(clock, finished, 700ms, [this] { return !onComputer.busy() && !onControl.busy(); });
        EXPECT_TRUE(waitUntil([this] { return QDateTime::currentMSecsSinceEpoch() >= clock.wallMs() - 3000; }, 30s));
        return outcome;
    }

    // A device action asked for from the computer, run to what its asker is shown: the listing,
    // or a failure in Russian. Whatever it posted carries a signed record.
    void expectRequestShown(const std::string &id, const Json &root)
    {
        delivered.clear();
        const Shown outcome = drive(fromComputer.request("ctl", "file.list", {{"resource", root}}, QString::fromStdString(id)));
        EXPECT_EQ(outcome.escaped, "");
        if (outcome.failure.isEmpty())
            EXPECT_EQ(outcome.result.value("entries", Json()).size(), 1u);
        else
            EXPECT_TRUE(inRussian(outcome.failure)) << outcome.failure.toStdString();
        for (const Json &frame : delivered) {
            bool signedRecordPosted = false;
            try {
                const Json security = executorParsedText(frame.at("security"));
                signedRecordPosted = security.is_object() && security.value("body", Json()).is_string()
                                     && security.value("signature", Json()).is_string();
            } catch (const std::exception &) {
            }
            EXPECT_TRUE(signedRecordPosted) << "posted on: " << frame.dump().substr(0, 300);
        }
    }

    // A frame handed to an executor twice, as a relay delivers it again: each time it ends
    // completed with a signed record (that `key` verifies, unless empty), or not completed; its
    // journal never holds a result that is not a signed record.
    Json expectFrameAnswered(const Json &frame, const DeviceResources &executor, const QString &key,
                             const std::function<bool()> &mayComplete = [] { return true; })
    {
        Json lastAnswer;
        for (int delivery = 0; delivery < 2; ++delivery) {
            std::vector<Json> answered;
            try {
                answered = deliver(executor, frame);
            } catch (const std::exception &escaped) {
                ADD_FAILURE() << "escaped: " << escaped.what();
                return lastAnswer;
            }
            if (answered.empty()) {
                ADD_FAILURE() << "not answered";
                return lastAnswer;
            }
            const Json &last = lastAnswer = answered.back();
            const Json state = last.value("state", Json());
            EXPECT_TRUE(state == "completed" || state == "failed" || state == "unknown") << last.dump();
            if (state != "completed")
                continue;
            EXPECT_TRUE(mayComplete()) << "completed";
            Json signedResult;
            try {
                signedResult = executorParsedText(last.at("detail")).value("signed_resource_result", Json());
            } catch (const std::exception &) {
            }
            const bool recordGiven = signedResult.is_object() && signedResult.value("body", Json()).is_string()
                                      && signedResult.value("signature", Json()).is_string();
            EXPECT_TRUE(recordGiven && (key.isEmpty() || DeviceVault::verify(signedResult, key)))
                << "completed without a signed result: " << last.dump().substr(0, 300);
        }
        // The journal is named by the intent's id, which only an admitted frame has.
        const Json id = frame.value("command_id", Json());
        std::error_code unreadable;
        const std::filesystem::path journal
            = (actions(executor) + "/").toStdString() + (id.is_string() ? id.get<std::string>() : "") + ".json";
        if (!id.is_string() || !std::filesystem::is_regular_file(journal, unreadable))
            return lastAnswer;
        const Json record = readJsonFile(journal);
        if (record.contains("signed")) {
            EXPECT_TRUE(record.at("signed").is_object()) << "journaled as done: " << record.dump().substr(0, 300);
        }
        return lastAnswer;
    }

    // A frame from the control to the computer whose intent, under a fresh id, is `intent`'s bytes
    // signed by the computer's key (the device road, whose executor checks the signature itself).
    Json frameOfBody(const std::string &body)
    {
        const QByteArray bytes = QByteArray::fromStdString(body);
        const Json security{{"body", base64Encode(bytes)}, {"signature", base64Encode(ed25519Sign(computer.deviceSeed(), bytes))}};
        return Json{{"type", "resource_command"}, {"job_id", "job-9"},      {"sender_id", "dev1"},
                    {"command_id", QString("resource-frame-%1").arg(++frames, 6, 10, QChar('0'))},
                    {"project_id", "resource-native-v1"}, {"full_access", false},
                    {"security", plainJson(security)},    {"text", body}};
    }

    // The brokers hold an intent of 40 s to their real clocks and take one issued up to 5 s ahead:
    // the test's clock, moved on by polling pauses, stays within that of the real one.
    void keepUpWithRealTime()
    {
        const qint64 real = QDateTime::currentMSecsSinceEpoch();
        if (clock.wallMs() < real - 30'000)
            clock.advance(std::chrono::milliseconds(real - 25'000 - clock.wallMs()));
    }

    int cases = 0;
};

TEST_F(OutsideRepliesTest, EveryChangeOfABrokerReplyEndsTheActionSignedOrFailedInRussian)
{
    TamperingBroker broker(computer.broker.security());
    const Json ownRoot = grantFolder(onComputer, {"a.txt"});
    const Json peerRoot = grantFolder(onControl, {"a.txt"});
    for (const BrokerReply &reply : brokerReplies()) {
        for (const ReplyVariant &variant : outsideReplyCases(brokerReplyRow(reply.op).valid)) {
            SCOPED_TRACE(reply.op + " " + describe(variant));
            ++cases;
            keepUpWithRealTime();
            broker.tamper(reply.op, broker.sameChange(variant));
            Json answered;
            if (reply.reader == Reader::Requester) {
                expectRequestShown("resource-asked-" + std::to_string(cases) + "-000000", peerRoot);
            } else {
                // A result signed wrongly by the computer's own broker cannot be told there: its
                // asker checks the signature and refuses it.
                const QString key = reply.op == "desktop.result" ? QString() : computer.deviceKey();
                answered = expectFrameAnswered(
                    signedFrame(roads[0], {{"action", "file.list"}, {"value", plainJson({{"resource", ownRoot}})}}), onComputer,
                    key);
            }
            EXPECT_GT(broker.changed(), 0) << "the reader never asked; answered " << answered.dump().substr(0, 300);
            broker.tamper(std::nullopt);
        }
    }
    // Still answering: an action after them all is done.
    expectRequestShown("resource-after-all-0000000", peerRoot);
    std::set<std::string> rows;
    for (const BrokerReply &reply : brokerReplies())
        rows.insert(reply.op);
    for (const std::string &op : broker.opsAsked())
        EXPECT_TRUE(rows.contains(op)) << "the application read a reply of " << op << " that has no row";
    RecordProperty("cases", cases);
    std::cout << cases << " broker replies\n";
}

// Whether a peer's intent keeps the lifetime its executor may honour: integer times, at most
// 45 s apart, the expiry after the issue. Worked out wide, so no value can wrap.
bool withinLifetime(const Json &intent)
{
    const std::optional<std::int64_t> issued = jsonMemberAs<std::int64_t>(intent, "issued");
    const std::optional<std::int64_t> expires = jsonMemberAs<std::int64_t>(intent, "expires");
    return issued && expires && *expires > *issued && static_cast<__int128>(*expires) - *issued <= 45;
}

TEST_F(OutsideRepliesTest, EveryChangeOfADeviceActionFrameEndsItSignedOrNotCompleted)
{
    const Json ownRoot = grantFolder(onComputer, {"a.txt"});
    const Json frame = signedFrame(roads[0], {{"action", "file.list"}, {"value", plainJson({{"resource", ownRoot}})}});
    for (const ReplyVariant &variant : outsideReplyCases(frame)) {
        SCOPED_TRACE("resource_command " + describe(variant));
        ++cases;
        keepUpWithRealTime();
        Json changed;
        try {
            changed = parseJson(variant.bytes, variant.bytes.size() + 1);
        } catch (const ValidationFailure &) {
            // The link drops a frame that is no JSON object before any handler sees it.
            continue;
        }
        if (!changed.is_object())
            continue;
        // A fresh id each time, so that no case answers from an earlier one's journal.
        const Json fresh = signedFrame(roads[0], {{"action", "file.list"}, {"value", plainJson({{"resource", ownRoot}})}});
        for (const std::string key : {"command_id", "security", "text"}) {
            if (changed.value(key, Json()) == frame.value(key, Json()))
                changed[key] = fresh.at(key);
        }
        expectFrameAnswered(changed, onComputer, computer.deviceKey());
    }
    const Json peerRoot = grantFolder(onControl, {"a.txt"});
    const QString controlKey = runTask(control.link.deviceVault().publicKey());
    const std::int64_t now = clock.wallMs() / 1000;
    const Json intent{{"version", 1},  {"kind", "desktop-command"}, {"network", "net1"},
                      {"sender", "dev1"}, {"target", "ctl"}, {"id", "resource-intent-000000"},
                      {"action", "file.list"}, {"value", plainJson({{"resource", peerRoot}})},
                      {"issued", now - 2}, {"expires", now + 40}};
    for (const ReplyVariant &variant : outsideReplyCases(intent)) {
        // The clock stands still here: the device checks the intent's times against it alone.
        SCOPED_TRACE("peer-signed intent " + describe(variant));
        ++cases;
        Json changed;
        try {
            changed = parseJson(variant.bytes, variant.bytes.size() + 1);
        } catch (const ValidationFailure &) {
        }
        // A fresh id where the change left it, so that no case answers from an earlier one's journal.
        std::string body = variant.bytes;
        if (changed.is_object() && changed.value("id", Json()) == intent.at("id")) {
            changed["id"] = QString("resource-intent-%1").arg(++frames, 6, 10, QChar('0'));
            body = changed.dump();
        }
        Json frameOfIntent = frameOfBody(body);
        if (changed.is_object() && changed.value("id", Json()).is_string())
            frameOfIntent["command_id"] = changed.at("id");
        expectFrameAnswered(frameOfIntent, onControl, controlKey, [&changed] { return withinLifetime(changed); });
    }
    RecordProperty("cases", cases);
    std::cout << cases << " device action frames\n";
}

} // namespace
} // namespace brevanta::test
