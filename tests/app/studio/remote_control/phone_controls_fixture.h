/*
 * Gives the tests of the phone remote control one shared setup: a relay double answers requests
 * out of plain member variables, a NetworkLink talks to it, and a PhoneControlsModel works on top
 * of that link. A test changes the scripted members, runs a refresh pass, then checks the model
 * and the requests the relay recorded. The route handlers read the members when a request arrives,
 * so a change shows at the next request without registering the route again. Delayed answers wait
 * on the manual clock, so a test that sets a delay must advance that clock itself. Beside the
 * fixture stand helpers that keep a task running while the test goes on, and a wake client that
 * delivers at once.
 */
#pragma once

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/control/voice_input_service.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/remote_control/phone_controls_model.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/pairing_poll.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/unavailable_phone_wake.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

namespace brevanta::test {

// A task started and left running while the test goes on; done() once it ended.
template <typename T>
struct Running
{
    // The driver is handed this same pointer, so the outcome can be read here while the task
    // itself belongs to the driver.
    std::shared_ptr<detail::TaskState<T>> state;
    QCoro::Task<void> driver;

    // A task that threw counts as done too. A test that needs success has to look at the error as
    // well, as thrownMessage does.
    bool done() const { return state->value.has_value() || state->error != nullptr; }
};

// Takes the task over and returns without waiting for its end, so the caller can advance the clock
// or check a half-way state.
template <typename T>
Running<T> launch(QCoro::Task<T> task)
{
    auto state = std::make_shared<detail::TaskState<T>>();
    QCoro::Task<void> driver = detail::drive<T>(std::move(task), state);
    return {state, std::move(driver)};
}

// The user's text of what the finished task threw.
template <typename T>
QString thrownMessage(const Running<T> &running)
{
    // Rethrowing is what turns the stored exception pointer back into a typed exception. A Failure
    // gives its own message, and anything else a fixed text, so a failed comparison stays
    // readable.
    try {
        if (running.state->error)
            std::rethrow_exception(running.state->error);
    } catch (const Failure &failure) {
        return failure.message();
    } catch (...) {
        return QStringLiteral("(not a failure)");
    }
    // A task that is still running also ends up here, because its error is null until it fails.
    // Wait for done() first.
    return QStringLiteral("(nothing thrown)");
}

template <typename T>
QString thrownMessage(QCoro::Task<T> task)
{
    Running<T> running = launch(std::move(task));
    // EXPECT_TRUE and not ASSERT_TRUE: the latter returns without a value, which a function
    // returning a QString cannot do.
    EXPECT_TRUE(waitUntil([&running] { return running.done(); }));
    return thrownMessage(running);
}

// A wake client that can wake: it records the execution, reports progress and delivers at once.
class WakingDouble final : public PhoneWake
{
public:
    bool canWake(const std::optional<QString> &hostId) const override { return hostId.has_value(); }
    QCoro::Task<> guardNormal(QString hostId) override
    {
        // Recorded before the refusal is thrown, so a refused attempt is listed too.
        guarded.append(hostId);
        if (refusal)
            throw Failure(*refusal);
        co_return;
    }
    QCoro::Task<> execute(QString hostId, QString commandId, Json request, Deliver deliver, Progress progress) override
    {
        executed.append(hostId);
        progress(QStringLiteral("Ждём готовности компьютера"));
        // Delivers under the command's own id unless the test set deliveredId. If the delivery
        // throws, the second progress line is not reported.
        QCoro::Task<> delivering = deliver(deliveredId.value_or(commandId), request);
        co_await std::move(delivering);
        progress(QStringLiteral("Компьютер готов. Поручение передано"));
    }
    JsonArray pendingFor(const QString &) const override { return {}; }
    QCoro::Task<QString> savedText(QString) override { co_return QStringLiteral("Сохранённый текст"); }
    // The co_return after the throw is never reached, but it makes this a coroutine: the failure
    // then surfaces when the task is awaited, not out of the call itself.
    QCoro::Task<QString> reconcile(QString) override { throw Failure(QString()); co_return QString(); }
    QCoro::Task<> cancelWaiting(QString) override { co_return; }

    QStringList guarded;
    QStringList executed;
    // Empty lets guardNormal pass; a set text is thrown as a Failure.
    std::optional<QString> refusal;
    // Delivers under another id, as a wake client whose saved request changed would.
    std::optional<QString> deliveredId;
};

// The remote control "phone1" of network "net1" on a relay double whose current conversation,
// computer views, jobs and command answers the test scripts; time stands still on the manual clock.
class PhoneControlsTest : public ::testing::Test
{
protected:
    PhoneControlsTest()
    {
        relay.authority().trustInThisProcess();
        // QFile creates no missing folders, and some tests write a profile file here before a
        // model exists.
        std::filesystem::create_directories(data.path() / "studio");
        serve();
        // Signing a command reads its computer's view.
        views[QStringLiteral("pc1")] = folderView("c1", "pc1", "p1");
        // The device id is the one /api/me answers with, so the state set here and the relay's
        // account agree.
        link.setStateForTest({.token = QStringLiteral("token-0123456789abcdef"),
                              .deviceId = QStringLiteral("phone1"),
                              .signedIn = true,
                              .trusted = true});
    }

    // The order matters: the model works through the link, so it is stopped and deleted before the
    // link is disposed. A test that draws a whole screen leaves `model` empty, hence the check.
    ~PhoneControlsTest() override
    {
        if (model)
            model->dispose();
        settlePairingPoll(link);
        model.reset();
        link.dispose();
        EXPECT_TRUE(settlePendingWork());
    }

    static Json computer(const char *id, bool trusted = true, bool revoked = false)
    {
        return {{"id", id}, {"name", id}, {"kind", "host"}, {"trusted", trusted}, {"revoked", revoked}};
    }

    // Serves both as the shared conversation and as a computer's view. The folder list is fixed to
    // p1 and p2 whatever `selected` says, so folderView("c5", "pc2", "p5") selects a folder it
    // does not list.
    static Json folderView(const char *conversation, const char *host, const char *selected)
    {
        return {{"conversation_id", conversation},
                {"host_id", host},
                {"selected_id", selected},
                {"online", true},
                {"project_selection", true},
                {"full_access", true},
                {"relay_full_access", true},
                {"projects", Json::array({{{"id", "p1"}, {"name", "one"}}, {{"id", "p2"}, {"name", "two"}}})}};
    }

    // An id absent from `conversations` or `views` is answered with 404. That is how a test
    // scripts an unknown conversation or a sleeping computer.
    void serve()
    {
        const auto reply = [](const Json &body, int status) { return RelayReply::json(body, status); };
        relay.route("GET", "/api/me", [this](const RelayRequest &) {
            return RelayReply::json({{"id", "phone1"}, {"network_id", "net1"}, {"trusted", trusted}, {"username", "anna"}});
        });
        relay.route("GET", "/api/devices", [this](const RelayRequest &) { return RelayReply::json(devices); });
        relay.route("GET", "/api/network/profile", [](const RelayRequest &) { return RelayReply::notFound(); });
        relay.route("GET", "/api/conversations/*", [this](const RelayRequest &request) {
            const auto found = conversations.find(request.captures.value(0));
            return found == conversations.end() ? RelayReply::json({{"detail", "missing"}}, 404)
                                                : RelayReply::json(found->second);
        });
        // The wildcard above fits this path too, and this one must still answer here. Tests that
        // replace a route also register it later, so keep the order.
        relay.route("GET", "/api/conversations/current", [this, reply](const RelayRequest &) {
            return currentStatus == 404 ? RelayReply::json({{"detail", "none"}}, 404) : reply(current, currentStatus);
        });
        // Answers 404 by default; a test that wants a conversation found sets both `resolved` and
        // `resolveStatus`.
        relay.route("GET", "/api/conversations/resolve", [this, reply](const RelayRequest &) {
            return reply(resolved, resolveStatus);
        });
        relay.route("GET", "/api/hosts/*/view", [this](const RelayRequest &request) {
            const auto found = views.find(request.captures.value(0));
            return found == views.end() ? RelayReply::json({{"detail", "offline"}}, 404) : RelayReply::json(found->second);
        });
        relay.route("POST", "/api/conversations/*/select", [this](const RelayRequest &) {
            RelayReply answer = RelayReply::json(
                selectStatus < 300 ? Json{{"selection_revision", 8}} : Json{{"detail", "moved"}}, selectStatus);
            answer.delay = selectDelay;
            return answer;
        });
        relay.route("GET", "/api/jobs", [this](const RelayRequest &) { return RelayReply::json(jobs); });
        // One handler for both command paths, so the status, detail and delay apply whichever one
        // is used. An accepted command does not appear in `jobs`: the test has to script its job
        // there.
        const auto command = [this](const RelayRequest &) {
            RelayReply answer = RelayReply::json(
                commandStatus < 300 ? Json{{"id", "job1"}, {"state", "queued"}} : Json{{"detail", commandDetail}},
                commandStatus);
            answer.delay = commandDelay;
            return answer;
        };
        relay.route("POST", "/api/commands", command);
        relay.route("POST", "/api/conversations/*/commands", command);
        relay.route("POST", "/api/jobs/*/reply", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
        relay.route("POST", "/api/jobs/*/stop", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    }

    // Returns the model unstarted, so a test can look at it before its first pass. The assignment
    // destroys an earlier model, which the tests dispose beforehand. An empty chosenFile stands
    // for no file chosen.
    PhoneControlsModel &make(PhoneWake *wakeClient = nullptr)
    {
        model = std::make_unique<PhoneControlsModel>(
            link, wakeClient ? *wakeClient : static_cast<PhoneWake &>(unavailable),
            [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(chosenFile); });
        return *model;
    }

    // Starts the model and lets its first pass end.
    PhoneControlsModel &started(PhoneWake *wakeClient = nullptr)
    {
        PhoneControlsModel &made = make(wakeClient);
        made.start();
        idle();
        return made;
    }

    // Needs a model from make() or started(). It does not move the manual clock, so a pass held by
    // a delay ends only after the test has advanced it.
    void idle() { EXPECT_TRUE(waitUntil([this] { return !model->refreshing(); })); }

    // One full refresh pass once the running one ended.
    void pass()
    {
        // A refresh asked for during a running one sends nothing, so without this wait the pass
        // could do no work at all.
        idle();
        runTask(model->refresh());
    }

    QList<RelayRequest> requestsTo(const QString &relayPath, const QString &method = QString()) const
    {
        return relay.requestsTo(relayPath, method);
    }

    int countOf(const QString &relayPath, const QString &method = QString()) const
    {
        return int(requestsTo(relayPath, method).size());
    }

    QString profileFile(const QString &name) const { return qpath(data.path() / "studio") + QLatin1Char('/') + name; }

    // A failed ASSERT_TRUE leaves just this helper: the test is marked as failed but goes on
    // without the file.
    void writeProfileFile(const QString &name, const QByteArray &content) const
    {
        QFile file(profileFile(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // A file that cannot be opened gives a null value instead of failing the test, so the caller's
    // comparison reports it.
    Json readProfileJson(const QString &name) const
    {
        QFile file(profileFile(name));
        if (!file.open(QIODevice::ReadOnly))
            return Json();
        return Json::parse(file.readAll().toStdString());
    }

    // Members are built in this order and destroyed in reverse. The relay needs the clock, the
    // harness the folder and the clock, and the link the harness, the relay and the clock.
    ManualClock clock;
    RelayDouble relay{clock};
    TempDir data;
    ControllerHarness controller{qpath(data.path() / "studio"), clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), true, clock};
    UnavailablePhoneWake unavailable;
    // Outlives every model made here: a model keeps its wake client to the end.
    WakingDouble waking;

    // Changes just the answer of /api/me. The link keeps a state of its own, so a test of an
    // untrusted control sets both.
    bool trusted = true;
    Json devices = Json::array({computer("pc1"), computer("pc2")});
    Json current = folderView("c1", "pc1", "p1");
    int currentStatus = 200;
    std::map<QString, Json> conversations;
    std::map<QString, Json> views;
    Json resolved = Json::object();
    int resolveStatus = 404;
    int selectStatus = 200;
    // Counted on the manual clock: with 5 s set, the answer comes once the test has advanced the
    // clock by 5 s.
    std::chrono::milliseconds selectDelay{0};
    Json jobs = Json::array();
    int commandStatus = 200;
    QString commandDetail = QStringLiteral("refused");
    std::chrono::milliseconds commandDelay{0};
    std::optional<QString> chosenFile;
    std::unique_ptr<PhoneControlsModel> model;
};

} // namespace brevanta::test
