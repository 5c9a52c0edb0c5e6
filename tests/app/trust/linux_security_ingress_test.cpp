/*
 * Checks how the ingress talks to a broker over its socket, with scripted replies in place of a
 * real broker: which requests it turns down without connecting, which reply lines it accepts, how
 * long it waits and what a dispatch reports. A test typically builds an Ingress and then a
 * ScriptedBroker in the same directory, which plays out the given replies and records the lines it
 * receives. Time limits run on a manual clock that the test advances. A dispatch takes two
 * replies: an interim line admits the command, the action runs, a finish line goes out and a final
 * line settles the result.
 */
#include "app/trust/linux_security_ingress.h"

#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_broker.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <cstring>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::failureMessage;
using test::qpath;
using test::runTask;
using test::ScriptedBroker;
using test::waitUntil;

// The first reply of an admitted dispatch. The final line below says admitted false, just as a
// refusal does; what sets it apart is the receipt together with terminal true, and the dispatch
// table leaves out each of them in turn.
const QByteArray interimLine = R"({"admitted":true,"code":"durable_dispatch_admitted"})" "\n";
const QByteArray finalLine
    = R"({"admitted":false,"code":"dispatch_receipt","receipt":{"body":"e30=","signature":"AA=="},"terminal":true})" "\n";

// A JSON object line of exactly `characters` characters (its newline not counted) made of `fill`.
QByteArray lineOfLength(qsizetype characters, const QString &fill)
{
    // The wrapping is ASCII, 25 characters before the value and 2 after, so its byte size is also
    // its character count. For 30 characters the fill is repeated 3 times; with a two-byte letter
    // that makes 33 bytes but still 30 characters. This needs a fill of one character and a length
    // of at least 27.
    const QByteArray start = R"({"allowed":true,"value":")";
    const QByteArray end = R"("})";
    return start + fill.repeated(characters - start.size() - end.size()).toUtf8() + end + "\n";
}

struct Ingress
{
    test::TempDir temp;
    QString directory = qpath(temp.path());
    test::ManualClock clock;
    // Member order matters: directory comes from temp, and ingress takes directory and clock.
    // Destruction runs in reverse, so the ingress goes before the clock and the folder.
    LinuxSecurityIngress ingress{directory, clock};

    Json status() { return runTask(ingress.sessionCall(Json{{"op", "status"}})); }
};

TEST(LinuxSecurityIngress, SessionCallRefusesOpsOffTheAllowListWithoutConnecting)
{
    Ingress f;
    ScriptedBroker broker(f.directory, {R"({"allowed":true})" "\n"});
    // An op off the list, a missing op and an op that is not text all end in the same message.
    for (const Json &request : {Json{{"op", "dispatch"}}, Json{{"op", "prepare"}},
                                Json{{"op", "memory.runtime.status"}}, Json{{"key", "x"}}, Json{{"op", 1}}}) {
        EXPECT_EQ(failureMessage([&] { runTask(f.ingress.sessionCall(request)); }), "Недопустимая операция сессии")
            << request.dump();
    }
    // Checked before the permitted call below, which does connect and uses up the one scripted
    // reply.
    EXPECT_EQ(broker.connections(), 0);
    EXPECT_EQ(runTask(f.ingress.sessionCall(Json{{"op", "vault.read"}, {"key", "k"}})), (Json{{"allowed", true}}));
    // Compared as raw text, so this also fixes the key order: op stays ahead of key, as in the
    // request, and is not sorted behind it.
    EXPECT_EQ(broker.lines(), std::vector<QByteArray>{R"({"op":"vault.read","key":"k"})"});
}

TEST(LinuxSecurityIngress, ReplyLinesAreLimitedInCharactersNotBytes)
{
    struct Case
    {
        const char *name;
        qsizetype characters;
        QString fill;
        bool accepted;
    };
    const Case cases[] = {
        {"longest line, two bytes a character", BrokerConnection::maxReplyLine, QStringLiteral("я"), true},
        {"longest line, ASCII", BrokerConnection::maxReplyLine, QStringLiteral("x"), true},
        {"one character more", BrokerConnection::maxReplyLine + 1, QStringLiteral("x"), false},
        {"far longer than any reply", 3 * BrokerConnection::maxReplyLine, QStringLiteral("я"), false},
    };
    // The first case takes almost twice maxReplyLine in bytes and must still pass, so a limit
    // counted in bytes would fail it. The third is a single ASCII character over and must be
    // refused.
    for (const Case &c : cases) {
        Ingress f;
        ScriptedBroker broker(f.directory, {lineOfLength(c.characters, c.fill)});
        const QString failure = failureMessage([&] { f.status(); });
        EXPECT_EQ(failure, c.accepted ? QString() : QStringLiteral("Некорректный ответ службы безопасности")) << c.name;
    }
}

TEST(LinuxSecurityIngress, ReplyThatIsNoJsonObjectFails)
{
    // The first reply is valid JSON but an array. The second has the shape of an object but holds
    // the byte 0xff, which cannot occur in UTF-8, and gets a message of its own.
    const std::pair<QByteArray, QString> cases[] = {
        {"[1]\n", QStringLiteral("Некорректный ответ службы безопасности")},
        {"{\"a\":\"\xff\"}\n", QStringLiteral("Ответ службы безопасности не в UTF-8")},
    };
    for (const auto &[reply, expected] : cases) {
        Ingress f;
        ScriptedBroker broker(f.directory, {reply});
        EXPECT_EQ(failureMessage([&] { f.status(); }), expected) << reply.toStdString();
    }
    Ingress f;
    ScriptedBroker broker(f.directory, {"{\"a\":\n"});
    // The object breaks off after its key. Any message will do here; an empty one would mean that
    // the call succeeded.
    EXPECT_NE(failureMessage([&] { f.status(); }), QString());
}

TEST(LinuxSecurityIngress, BrokerClosingWithoutALineIsUnavailable)
{
    Ingress f;
    ScriptedBroker broker(f.directory, {});
    EXPECT_EQ(failureMessage([&] { f.status(); }), "Служба безопасности недоступна");
}

TEST(LinuxSecurityIngress, MissingBrokerFailsAtOnce)
{
    Ingress f;
    // No broker was started, so there is no socket in the directory. The clock is never advanced
    // either, so the failure cannot come from a time limit.
    const QString failure = failureMessage([&] { f.status(); });
    EXPECT_EQ(failure, "Служба безопасности недоступна: адрес не найден");
}

TEST(LinuxSecurityIngress, SilentBrokerTimesOutAfter85Seconds)
{
    Ingress f;
    // An empty entry keeps the connection open without an answer, whereas an empty list, as in the
    // test of the closing broker, ends it.
    ScriptedBroker broker(f.directory, {std::nullopt});
    EXPECT_FALSE(BrokerConnection::anyAwaitingReply());
    QCoro::Task<Json> call = f.ingress.sessionCall(Json{{"op", "status"}});
    // Waits until the request has arrived, so that the time advanced below counts against the
    // reply limit and not against connecting.
    ASSERT_TRUE(waitUntil([&] { return broker.lines().size() == 1; }));
    // One millisecond short of the limit the call must still be pending; the next millisecond ends
    // it. Together the two steps pin the limit exactly.
    f.clock.advance(BrokerConnection::replyLimit - 1ms);
    EXPECT_FALSE(call.isReady());
    // What a test settles before it ends.
    EXPECT_TRUE(BrokerConnection::anyAwaitingReply());
    f.clock.advance(1ms);
    EXPECT_THROW(runTask(std::move(call)), TimeoutFailure);
    EXPECT_FALSE(BrokerConnection::anyAwaitingReply());
}

// A broker whose queue of connections waiting to be accepted is full: a new one waits to connect.
class FullBroker
{
public:
    explicit FullBroker(const QString &directory)
    {
        const QByteArray path = QFile::encodeName(directory + QStringLiteral("/broker.sock"));
        sockaddr_un address{};
        // The path has to be shorter than the array, not just fit it: the copy below leaves out
        // the terminator, and the zero-initialised address supplies it.
        if (std::size_t(path.size()) >= sizeof address.sun_path)
            throw std::runtime_error("the full broker's socket path is too long");
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        m_listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A backlog of 0 keeps the queue as short as the system allows, and nothing ever calls
        // accept, so connections that get in stay there.
        if (m_listening < 0 || ::bind(m_listening, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listening, 0) != 0)
            throw std::runtime_error("the full broker cannot listen");
        // Connects without blocking until one attempt does not succeed at once, which is taken as
        // the sign that the queue is full.
        for (;;) {
            const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const bool queued = ::connect(waiting, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
            // Stored before the result is checked, so the destructor also closes the socket whose
            // connect did not succeed. The queued ones must stay open until then to hold their
            // places.
            m_waiting.push_back(waiting);
            if (!queued)
                break;
        }
    }
    ~FullBroker()
    {
        for (const int fd : m_waiting)
            ::close(fd);
        ::close(m_listening);
    }

private:
    int m_listening = -1;
    std::vector<int> m_waiting;
};

TEST(LinuxSecurityIngress, ABrokerThatDoesNotAcceptTheConnectionTimesOutAfterThreeSeconds)
{
    Ingress f;
    FullBroker broker(f.directory);
    QCoro::Task<Json> call = f.ingress.sessionCall(Json{{"op", "status"}});
    // Lets pending events run so that the attempt to connect is under way before the clock moves.
    QCoreApplication::processEvents();
    f.clock.advance(BrokerConnection::connectLimit - 1ms);
    EXPECT_FALSE(call.isReady());
    f.clock.advance(1ms);
    try {
        runTask(std::move(call));
        ADD_FAILURE() << "the connection was taken";
    } catch (const TimeoutFailure &failure) {
        // A silent broker ends in a TimeoutFailure as well, so the text is what shows that
        // connecting was the step that ran out of time.
        EXPECT_EQ(failure.message(), "Служба безопасности не приняла соединение вовремя");
    }
}

TEST(LinuxSecurityIngress, PrepareGivesTheEnvelopeOrTheBrokersCode)
{
    Ingress f;
    {
        // The inner scope ends this broker before the loop starts others in the same directory.
        ScriptedBroker broker(f.directory, {R"({"allowed":true,"envelope":{"payload":"e30=","request":{}}})" "\n"});
        EXPECT_EQ(runTask(f.ingress.prepare(Json{{"type", "command"}})), (Json{{"payload", "e30="}, {"request", Json::object()}}));
        EXPECT_EQ(broker.lines(), std::vector<QByteArray>{R"({"op":"prepare","intent":{"type":"command"}})"});
    }
    // The second refusal says allowed true, but its envelope is a string and not an object, so
    // prepare still fails and reports the code.
    for (const QByteArray &refusal : {QByteArray(R"({"allowed":false,"code":"grant_denied"})" "\n"),
                                      QByteArray(R"({"allowed":true,"code":"grant_denied","envelope":"x"})" "\n")}) {
        ScriptedBroker broker(f.directory, {refusal});
        EXPECT_EQ(failureMessage([&] { runTask(f.ingress.prepare(Json::object())); }),
                  "Подпись не подготовлена: grant_denied");
    }
}

TEST(LinuxSecurityIngress, DispatchRefusesAMissingOrOversizedEnvelopeBeforeConnecting)
{
    const QString pad = QStringLiteral("{\"pad\":\"\"}");
    // The pad alone is 10 characters, so filling up with maxEnvelope - 10 letters gives exactly
    // maxEnvelope characters, though nearly twice as many bytes. This text must be accepted.
    const QString longest = QStringLiteral("{\"pad\":\"%1\"}").arg(QStringLiteral("я").repeated(LinuxSecurityIngress::maxEnvelope - pad.size()));
    Ingress f;
    ScriptedBroker broker(f.directory, {R"({"admitted":false,"code":"signature_required"})" "\n"});
    int calls = 0;
    const SecurityIngress::Action action = [&calls]() -> QCoro::Task<> {
        ++calls;
        co_return;
    };
    const QString needed = QStringLiteral("Нужна подпись доверенного устройства. Обновите и привяжите пульт.");
    EXPECT_EQ(failureMessage([&] { runTask(f.ingress.dispatch(Json::object(), std::nullopt, action)); }), needed);
    // One character over the limit. The added x also makes the text invalid JSON, yet the message
    // is the one for a missing signature, so the length is judged before the text is parsed.
    EXPECT_EQ(failureMessage([&] { runTask(f.ingress.dispatch(Json::object(), longest + "x", action)); }), needed);
    EXPECT_EQ(failureMessage([&] { runTask(f.ingress.dispatch(Json::object(), QStringLiteral("[1]"), action)); }),
              "Некорректная подпись команды");
    EXPECT_THROW(runTask(f.ingress.dispatch(Json::object(), QStringLiteral("{"), action)), ValidationFailure);
    // Covers the four refusals above. The dispatch below is the first to reach the broker, whose
    // scripted answer then refuses it.
    EXPECT_EQ(broker.connections(), 0);

    EXPECT_THROW(runTask(f.ingress.dispatch(Json::object(), longest, action)), SecurityAdmissionFailure);
    ASSERT_EQ(broker.lines().size(), 1u);
    // The longest envelope arrives whole, as UTF-8, inside the request line.
    EXPECT_TRUE(broker.lines()[0].contains(longest.toUtf8()));
    EXPECT_EQ(calls, 0);
}

enum class Behaviour { Succeeds, Fails, DoesNotStart };
// Certain and Uncertain are the two forms of SecurityAdmissionFailure, told apart by uncertain().
// OwnFailure means that the action's ActionNotStarted came through unchanged.
enum class Outcome { Done, Certain, Uncertain, OwnFailure };

TEST(LinuxSecurityIngress, DispatchRunsTheActionOnlyAfterAdmissionAndReportsWhatItKnows)
{
    struct Case
    {
        const char *name;
        std::vector<std::optional<QByteArray>> replies;
        Behaviour behaviour;
        Outcome outcome;
        int calls;
        // The second line the broker should receive, or empty if the dispatch must end without
        // sending a finish.
        std::optional<QByteArray> finish;
    };
    const QByteArray refusal = R"({"admitted":false,"code":"command_denied"})" "\n";
    const QByteArray noReceipt = R"({"admitted":false,"code":"dispatch_receipt","terminal":true})" "\n";
    const QByteArray notTerminal = R"({"admitted":false,"code":"x","receipt":{}})" "\n";
    const QByteArray dispatched = R"({"op":"finish","state":"dispatched"})";
    const QByteArray failed = R"({"op":"finish","state":"failed"})";
    // Without the interim line the action must not run, even if a final line with a receipt comes
    // first. Once it has run, only a complete final line gives Done. A plain failure sends no
    // finish at all, while ActionNotStarted sends "failed" and keeps its own exception whatever
    // the broker replies.
    const Case cases[] = {
        {"admitted, run and receipted", {interimLine, finalLine}, Behaviour::Succeeds, Outcome::Done, 1, dispatched},
        {"refused admission", {refusal}, Behaviour::Succeeds, Outcome::Certain, 0, std::nullopt},
        {"final line first", {finalLine}, Behaviour::Succeeds, Outcome::Certain, 0, std::nullopt},
        {"action fails after admission", {interimLine, finalLine}, Behaviour::Fails, Outcome::Uncertain, 1,
         std::nullopt},
        {"final reply without receipt", {interimLine, noReceipt}, Behaviour::Succeeds, Outcome::Uncertain, 1,
         dispatched},
        {"final reply not terminal", {interimLine, notTerminal}, Behaviour::Succeeds, Outcome::Uncertain, 1,
         dispatched},
        {"broker gone after the finish line", {interimLine}, Behaviour::Succeeds, Outcome::Uncertain, 1, dispatched},
        {"action not started, failure receipted", {interimLine, finalLine}, Behaviour::DoesNotStart,
         Outcome::OwnFailure, 1, failed},
        // Started nothing, the job failed, whatever the broker answers to the finish.
        {"action not started, broker gone", {interimLine}, Behaviour::DoesNotStart, Outcome::OwnFailure, 1, failed},
        {"action not started, reply without receipt", {interimLine, noReceipt}, Behaviour::DoesNotStart,
         Outcome::OwnFailure, 1, failed},
        {"action not started, reply not terminal", {interimLine, notTerminal}, Behaviour::DoesNotStart,
         Outcome::OwnFailure, 1, failed},
    };
    for (const Case &c : cases) {
        Ingress f;
        ScriptedBroker broker(f.directory, c.replies);
        int calls = 0;
        const SecurityIngress::Action action = [&calls, behaviour = c.behaviour]() -> QCoro::Task<> {
            ++calls;
            if (behaviour == Behaviour::Fails)
                throw Failure(QStringLiteral("агент не ответил"));
            if (behaviour == Behaviour::DoesNotStart)
                throw ActionNotStarted(QStringLiteral("Задача не запущена"));
            // This makes the lambda a coroutine, so the exceptions above are held in the returned
            // task and surface when it is awaited.
            co_return;
        };
        std::optional<Outcome> outcome;
        try {
            runTask(f.ingress.dispatch(Json{{"type", "command"}}, QStringLiteral(R"({"payload":"e30="})"), action));
            outcome = Outcome::Done;
        } catch (const SecurityAdmissionFailure &failure) {
            outcome = failure.uncertain() ? Outcome::Uncertain : Outcome::Certain;
        } catch (const ActionNotStarted &failure) {
            EXPECT_EQ(failure.message(), "Задача не запущена") << c.name;
            outcome = Outcome::OwnFailure;
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
        // Ends the test here if nothing was received, because the next check reads the first line
        // by index.
        ASSERT_FALSE(broker.lines().empty()) << c.name;
        EXPECT_EQ(broker.lines()[0],
                  R"({"op":"dispatch","intent":{"type":"command"},"envelope":{"payload":"e30="}})")
            << c.name;
        // Comparing optionals covers both directions: a finish line that is missing and one that
        // should not have been sent.
        EXPECT_EQ(broker.lines().size() > 1 ? std::optional(broker.lines()[1]) : std::nullopt, c.finish) << c.name;
    }
}

} // namespace
} // namespace brevanta
