#pragma once

#include "app/common/json.h"
#include "app/resources/device_resources.h"
#include "app/wake/c_library.h"
#include "app/wake/remote_wake_host.h"
#include "local_relay/relay_wake_permissions.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/paired_devices.h"
#include "tests/support/app/wake_machine.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <QDateTime>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

namespace brevanta::test {

// The folder of one broker of the simulation: its wall clock, its interfaces and the datagrams
// it sent. Made just before its device, it has that device's broker start as the test build.
class SimulatedBrokerFolder
{
public:
    SimulatedBrokerFolder(const QString &address, const QString &mask, qint64 wallMs);

    void writeClock(qint64 wallMs) const;
    // Each datagram the broker sent, as "<interface> <from> <to> <port> <hex bytes>".
    QStringList datagrams() const;

private:
    TempDir m_dir;
    ScopedEnvironment m_environment;
};

// The suspend clocks of the simulated target: its monotonic clock follows the manual clock, and its
// boot-time clock runs ahead by the time it spent suspended.
class SimulatedSuspendClocks final : public CLibrary
{
public:
    explicit SimulatedSuspendClocks(const ManualClock &clock) : m_clock(clock) {}

    int clockGettime(int clockId, void *record) override;

    qint64 suspendedMs = 0;

private:
    const ManualClock &m_clock;
};

// Three devices of network "net1" in one process: a remote control "req" that asks for wakes, a
// computer "med" on the target's LAN that mediates them, and the computer "tgt" to be woken,
// which holds the network's owner key. The requester is paired with the target; all three are
// members of the owner-signed network power membership, through which the others know each other. Each has its own profile, broker, /sys fixture,
// interface list and recording datagram sender; the brokers run the test build of keystead, whose
// clock follows the manual clock and whose wake network only records. The relay double keeps the
// published wake permissions.
class WakeSimulation
{
public:
    static inline const QString lanMask = QStringLiteral("255.255.255.0");

    WakeSimulation();
    ~WakeSimulation();
    WakeSimulation(const WakeSimulation &) = delete;
    WakeSimulation &operator=(const WakeSimulation &) = delete;

    // Moves every clock of the simulation, the brokers' included.
    void advance(std::chrono::milliseconds step);
    std::int64_t now() const { return clock.wallMs() / 1000; }

    // The target's current signed wake permission, published through the relay.
    Json permission();
    // The target's signed offer to wake for the requester, signed by the target's broker.
    Json offer();
    // The requester's intent of `action` with `value` to device `to`, and its signed form.
    std::pair<Json, Json> intent(const QString &to, const QString &action, const Json &value, const QString &id);

    // Device actions from then on travel as the relay carries them: the relay reports each
    // device's capabilities (the target offline while it sleeps), hands a posted action to the
    // executor of the device it is addressed to, and answers its job state from what that
    // executor sent last.
    void routeResourceActions();
    // The whole network as the requester meets it: the target's system programs keep their state
    // in its own /sys fixture, device actions travel as the relay carries them, the target's wake
    // permission is published, and the requester's link lists the target as an online computer.
    void openToRequester();
    // Runs the event loop until `condition` holds, moving every clock on to each timer that falls
    // due within `span` once the target and the mediator have no device action and the target no
    // system program in hand. False when nothing falls due for 10 s or after `steps` moves.
    bool drive(const std::function<bool()> &condition, std::chrono::milliseconds span = std::chrono::seconds(5),
               int steps = 2000);
    // Runs a device action of the requester to its end, moving every clock on while it polls.
    Json run(QCoro::Task<Json> request);
    // The target asked its system to suspend more often than it was woken.
    bool targetAsleep() const;
    // The target's system suspends, as its own power menu would have it.
    void sleepTarget() const;
    // The target returns from its sleep: its suspend counter rises by one and its boot-time clock
    // by 1.5 s.
    void wakeTarget();
    // The target's agent (the scripted app-server) runs signed in, with an idle thread in the
    // selected project's folder, so that the target reports itself ready for a task.
    void readyTarget();
    // The computer "med" is online beside the target and mediates for the requester, which it
    // knows through the network's power membership; the target's agent is ready for tasks.
    void addMediator();
    // The wall times (Unix ms) at which the relay was asked whether the target is online: once at
    // the start of every device action addressed to it.
    const std::vector<qint64> &targetAsks() const { return m_targetAsks; }

    ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    RelayDouble relay{clock};
    RelayWakePermissions permissions{relay};

    WakeMachine targetMachine{QStringLiteral("192.168.1.20"), QStringLiteral("02:00:00:00:00:20")};
    WakeMachine mediatorMachine{QStringLiteral("192.168.1.10"), QStringLiteral("02:00:00:00:00:10")};
    WakeMachine requesterMachine{QStringLiteral("192.168.1.30"), QStringLiteral("02:00:00:00:00:30")};

    SimulatedBrokerFolder targetBroker{QStringLiteral("192.168.1.20"), lanMask, clock.wallMs()};
    Computer target{relay, clock, "tgt"};
    SimulatedBrokerFolder mediatorBroker{QStringLiteral("192.168.1.10"), lanMask, clock.wallMs()};
    Computer mediator{relay, clock, "med", target.ownerKey()};
    SimulatedBrokerFolder requesterBroker{QStringLiteral("192.168.1.30"), lanMask, clock.wallMs()};
    Control requester{relay, clock, QStringLiteral("req")};
    SimulatedSuspendClocks targetClocks{clock};

    DeviceResources targetResources;
    DeviceResources mediatorResources;
    DeviceResources requesterResources;
    RemoteWakeHost &targetHost;
    RemoteWakeHost &mediatorHost;
    RemoteWakeHost &requesterHost;

private:
    void syncClocks() const;

    // The owner-signed power membership of all three, which the relay serves.
    Json m_membership;
    ScopedEnvironment m_targetState;
    std::map<QString, Json> m_jobStates;
    std::vector<qint64> m_targetAsks;
    int m_wakes = 0;
};

} // namespace brevanta::test
