#pragma once

#include "app/common/json.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "local_relay/fake_model_server.h"
#include "local_relay/relay_world.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/desktop_process.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/road_watch.h"
#include "tests/support/temp_dir.h"

#include <QString>

namespace brevanta::test {

// The rig of the main road end to end: a computer (the real `brevanta --background-node` with its own real
// `keystead` and the real agent CLI on a fake model) and a remote control (the application's
// control-side link in this process, with its own real `keystead`), both signed in to one small
// stateful relay on 127.0.0.1. RoadWatch shows each step to a person watching. Every step throws
// a std::runtime_error with what went wrong.
class RoadRig
{
public:
    static inline const QString computerId = QStringLiteral("dev1");
    static inline const QString controlId = QStringLiteral("ctl1");
    static inline const QString projectId = QStringLiteral("p1");

    // Serves both brokers, prepares the computer's profile and signs the control in.
    RoadRig();
    ~RoadRig();

    // Starts the computer and waits until its bridge published a snapshot with the agent connected.
    void startComputer();
    // Pairs the control with the computer through the computer's pairing link.
    void pair();
    // Signs the control in to the relay anew and refreshes its link.
    void signInControl();
    // The pairing link the computer's broker issues, as its pairing card shows it.
    QString invite();
    // Submits a task through the control's link, which signs it for the computer; the job id.
    QString sendTask(const QString &text);
    // True once job `id` ended, within 90 s, on this relay or on `relayWorld`.
    bool waitForJobEnd(const QString &id) { return waitForJobEnd(id, world); }
    bool waitForJobEnd(const QString &id, const RelayWorld &relayWorld);
    // The id of the job the relay made last; empty before the first.
    QString latestJob() const;
    // Ends the control's link and the computer; true when the computer exited in time.
    bool stop();

    void say(const QString &text) { watch.step(text); }

    FakeModelServer model;
    CodexAgentHome agentHome{model.port()};
    // The relay keeps its authority here, so that a relay started again on its port is trusted.
    TempDir relayFolder;
    RelayDouble relay{relayFolder / "authority", 0};
    RelayWorld world{relay};
    ProvisionedBroker computerBroker{"dev1"};
    ProvisionedBroker controlBroker{"ctl1"};
    TempDir nodeHome;
    DesktopProcess node{nodeHome.path()};
    ControllerHarness controlController{controlBroker.profile("control")};
    NetworkLink control{linkHostFor(controlController), relay.baseUrl(), true};
    RoadWatch watch{[this] { return computerWindow(); }};

private:
    void prepareComputer();
    // What the computer's window shows: the agent's state and latest messages as the computer
    // published them, and the background node's log.
    QString computerWindow();

    bool m_stopped = false;
};

} // namespace brevanta::test
