/*
 * Sets up the computer dev1 for tests of relayed commands: a broker, a relay double, a controller,
 * a link and the receiver under test. A test calls connectAgent when a command should find an
 * agent, builds a frame with frame() and passes it to deliver(), which waits for the work to end.
 * The outcome is then read from the job_state frames collected by the bridge, the controller's
 * journal file and the agent's request log. The free functions build the agent's scripted answers,
 * whose thread and turn ids have to agree with each other.
 */
#pragma once

#include "app/network/relayed_commands.h"

#include "app/common/crypto.h"
#include "app/common/json.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/security_intent.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/pairing_poll.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_broker.h"
#include "tests/support/app/scripted_controller.h"
#include "tests/support/app/trusted_computer_relay.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta::test {

inline Json replying(const Json &result)
{
    return Json::array({Json{{"reply", result}}});
}

// Carries no id, which in JSON-RPC marks a message that expects no answer.
inline Json notification(const char *method, Json params)
{
    return Json{{"write", {{"method", method}, {"params", std::move(params)}}}};
}

// turn/start answered and started; the turn runs until the agent is asked to stop it.
inline Json runningTurn(const char *turn)
{
    return Json::array({Json{{"reply", {{"turn", {{"id", turn}, {"status", "inProgress"}, {"items", Json::array()}}}}}},
                        notification("turn/started", {{"threadId", "th-1"}, {"turn", {{"id", turn}}}})});
}

// The empty reply says nothing of the turn; the turn/completed after it reports the end, so `turn`
// must be the id that runningTurn was given.
inline Json interruptedTurn(const char *turn)
{
    return Json::array({Json{{"reply", Json::object()}},
                        notification("turn/completed", {{"threadId", "th-1"}, {"turn", {{"id", turn}, {"status", "interrupted"}}}})});
}

// The computer dev1 with its real broker, its controller on the scripted agent and its link; the
// frames come from dev1 itself, whose broker signs them, so every admission is real.
class RelayedCommandsTest : public ::testing::Test
{
protected:
    RelayedCommandsTest()
    {
        relay.authority().trustInThisProcess();
        broker.serve();
        serving = true;
        environment.set("FAKE_APP_SERVER_LOG", (broker.data() / "agent-requests.log").string());
        // Drops a script inherited from the surroundings; connectAgent sets the test's own.
        environment.unset("FAKE_APP_SERVER_SCRIPT");
        link.setStateForTest({
            .token = QStringLiteral("token-0123456789abcdef"),
            .deviceId = QStringLiteral("dev1"),
            .networkId = QStringLiteral("net1"),
            .signedIn = true,
            .trusted = true,
            .connected = true
        });
        controller.projects.push_back(KelvaroProject{QStringLiteral("p1"), QStringLiteral("Проект")});
        std::filesystem::create_directories(std::filesystem::path(controller.directory.toStdString()) / "projects" / "p1");
    }

    // A publish's broker and relay work still on its way ends before the relay and the clock go.
    void TearDown() override
    {
        settlePairingPoll(link);
        EXPECT_TRUE(disposeAndSettle(link));
        controller.dispose();
        if (serving)
            broker.stop();
        waitForChildProcessesToEnd();
    }

    // Connects the scripted agent, signed in, whose thread/start opens "th-1", with the actions of `more`.
    void connectAgent(const Json &more = Json::object())
    {
        Json actions{{"thread/start", replying({{"thread", {{"id", "th-1"}, {"turns", Json::array()}}}})},
                     {"account/read", replying(signedInAccount("user@example.com"))}};
        // Entries of `more` replace the defaults for the same method and add the rest. The script
        // has to be in the environment before connect, because the agent process gets its
        // environment when it starts.
        actions.update(more);
        environment.set("FAKE_APP_SERVER_SCRIPT", plainJson(actions));
        runTask(controller.connect(fakeAppServerExecutable()), std::chrono::seconds(20));
        // A failed ASSERT leaves only this helper; the test body goes on after it.
        ASSERT_TRUE(controller.connected && controller.authenticated) << controller.detail.value_or("").toStdString();
    }

    // A frame of `type` for `job`, signed by this computer's broker unless `security` is given.
    Json frame(const char *type, Json job, Json extra = Json::object(), std::optional<Json> security = std::nullopt)
    {
        Json made{{"type", type}, {"job_id", std::move(job)}, {"sender_id", "dev1"},
                  {"command_id", "cmd-" + std::to_string(++m_commands)}, {"project_id", "p1"}, {"text", "Сделай отчёт"}};
        // Applied before signing, so the signature is made over the changed fields. A null in
        // `extra` overwrites a default and does not remove it: {"project_id", nullptr} leaves the
        // key there with null.
        made.update(extra);
        if (security) {
            made["security"] = *security;
        } else {
            const Json intent = securityIntent(made, QStringLiteral("net1"), QStringLiteral("dev1"), QStringLiteral("dev1"));
            made["security"] = plainJson(runTask(ingress.prepare(intent)));
        }
        return made;
    }

    // Without `through` the fixture's own receiver takes the frame. The task is run to its end, so
    // frames and journal can be checked straight after.
    void deliver(const Json &made, RelayedCommands *through = nullptr)
    {
        runTask((through ? through : &commands)->secureEvent(made), std::chrono::seconds(20));
    }

    // The `job_state` frames sent, as [state, detail or null].
    std::vector<Json> states() const
    {
        std::vector<Json> found;
        for (const Json &sent : frames)
            found.push_back(Json::array({sent.at("state"), sent.value("detail", Json())}));
        return found;
    }

    // Null when the file cannot be opened, which is how the tests see that no command was
    // journalled.
    Json journal() const
    {
        QFile file(controller.directory + "/remote-accepted.json");
        return file.open(QIODevice::ReadOnly) ? Json::parse(file.readAll().toStdString()) : Json();
    }

    // The requests of `method` the agents of this test received.
    std::vector<Json> requestsFor(const std::string &method) const
    {
        std::vector<Json> found;
        QFile log(qpath(broker.data() / "agent-requests.log"));
        if (!log.open(QIODevice::ReadOnly))
            return found;
        for (const QByteArray &line : log.readAll().split('\n')) {
            // Parsing without exceptions turns the empty piece after the last newline into a
            // discarded value, which is_object rejects. That check comes first, since value()
            // throws on anything but an object. Asking for an id leaves notifications out.
            const Json message = Json::parse(line.toStdString(), nullptr, false);
            if (message.is_object() && message.value("method", Json()) == method && message.contains("id"))
                found.push_back(message);
        }
        return found;
    }

    // The callbacks hold `this`, so a receiver made with them must not outlive the fixture. Each
    // request for a signer makes a new ingress.
    RelayedCommands::Bridge bridge()
    {
        return {[this](Json sent) {
                    EXPECT_EQ(sent.at("type"), "job_state");
                    frames.push_back(std::move(sent));
                },
                [this] { ++publishes; }, [this] { ++changes; },
                [this] {
                    return std::make_unique<LinuxSecurityIngress>(
                        LinuxSecurityIngress::securityDirectoryOf(controller.directory), clock);
                }};
    }

    // Members are built in this order and destroyed in reverse: the clock and broker come before
    // what is constructed from them, and the frames and counters before `commands`, whose
    // callbacks write to them.
    ManualClock clock;
    ScopedEnvironment environment;
    // TearDown stops the broker only while this is set, so a test that stops it early must clear
    // the flag.
    bool serving = false;
    ProvisionedBroker broker;
    RelayDouble relay{clock};
    test::ControllerHarness controller{broker.profile("studio"), clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
    std::unique_ptr<LinkHost> host = linkHostFor(controller);
    LinuxSecurityIngress ingress{qpath(broker.security())};
    std::vector<Json> frames;
    int publishes = 0;
    int changes = 0;
    // Works on the link's own job record, so link.relayedJob() shows what this receiver holds.
    RelayedCommands commands{link, *host, link.relayedJob(), bridge()};

private:
    // Gives each frame its own command id, cmd-1, cmd-2 and so on, so that a second frame in a
    // test is no repeat of the first.
    int m_commands = 0;
};

} // namespace brevanta::test
