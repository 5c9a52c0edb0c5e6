#include "tests/support/app/wake_simulation.h"

#include "app/common/base64.h"
#include "app/common/ed25519.h"
#include "app/common/http_exchange.h"
#include "app/host/kelvaro_project.h"
#include "app/network/link_resources.h"
#include "app/wake/native_wake_inspector.h"
#include "app/wake/wake_digest.h"
#include "local_relay/relay_exchange.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/controller_fixture.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstring>
#include <exception>
#include <limits>

#include <fstream>

namespace brevanta::test {

using namespace std::chrono_literals;

namespace {

// What the fake systemctl records when the system is asked to suspend.
constexpr const char *suspendCall = "systemctl --no-ask-password suspend";

Json onlineHost(const char *id)
{
    return Json{{"id", id}, {"kind", "host"}, {"online", true}, {"trusted", true}, {"revoked", false}};
}

PowerHostTools toolsOf(const DeviceResources &resources)
{
    return {
        [resources](Json request) { return resources.broker(std::move(request)); },
        [resources](QString deviceId) { return resources.powerPeerKey(std::move(deviceId)); },
        [resources] { return resources.local().settings(); },
    };
}

void switchOn(const DeviceResources &resources, std::initializer_list<const char *> keys)
{
    Json settings = runTask(resources.local().settings());
    for (const char *key : keys)
        settings[key] = true;
    runTask(resources.local().save(settings));
}

} // namespace

SimulatedBrokerFolder::SimulatedBrokerFolder(const QString &address, const QString &mask, qint64 wallMs)
{
    writeText(m_dir / "interfaces", "eth0 " + address.toStdString() + " " + mask.toStdString() + "\n");
    writeClock(wallMs);
    m_environment.set("KEYSTEAD_SIMULATION_DIR", m_dir.path().string());
    ProvisionedBroker::setServeProgram(KEYSTEAD_WAKE_SIMULATION);
}

void SimulatedBrokerFolder::writeClock(qint64 wallMs) const
{
    // Written whole and renamed: the broker never reads half a number.
    writeText(m_dir / "clock.new", std::to_string(wallMs));
    std::filesystem::rename(m_dir / "clock.new", m_dir / "clock");
}

QStringList SimulatedBrokerFolder::datagrams() const
{
    QFile file(QString::fromStdString((m_dir / "datagrams").string()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

WakeSimulation::WakeSimulation()
    : targetResources(deviceResources(target.link))
    , mediatorResources(deviceResources(mediator.link))
    , requesterResources(deviceResources(requester.link))
    , targetHost(remoteWakeHost(target.link, toolsOf(targetResources),
                                {targetMachine.sources(), &targetMachine.datagrams, &targetClocks}))
    , mediatorHost(remoteWakeHost(mediator.link, toolsOf(mediatorResources), mediatorMachine.system()))
    , requesterHost(remoteWakeHost(requester.link, toolsOf(requesterResources), requesterMachine.system()))
{
    ProvisionedBroker::setServeProgram({});
    relay.authority().trustInThisProcess();
    requester.pairWith(target);
    syncClocks();

    // Only the owner's computer invites: the mediator and the requester know each other, and the
    // mediator the target, through the owner-signed power membership of the network.
    const std::int64_t issued = now();
    Json members = Json::array();
    members.push_back({{"device", "med"}, {"key", mediator.deviceKey()}, {"expires", issued + 86400}});
    members.push_back({{"device", "req"}, {"key", requester.key()}, {"expires", issued + 86400}});
    members.push_back({{"device", "tgt"}, {"key", target.deviceKey()}, {"expires", issued + 86400}});
    const Json body{{"version", 1},    {"kind", "network-power-members"}, {"network", "net1"}, {"issuer", "tgt"},
                    {"revision", 1},   {"issued", issued},                {"expires", issued + 86400},
                    {"members", members}};
    const QByteArray bytes = QByteArray::fromStdString(goJson(body));
    const Json packet{{"owner_key", target.ownerKey()},
                      {"signed",
                       {{"body", base64Encode(bytes)}, {"signature", base64Encode(ed25519Sign(target.ownerSeed(), bytes))}}}};
    m_membership = packet;
    runTask(mediator.trust.enable(true));
    runTask(mediator.trust.accept(packet, target.ownerKey()));
    runTask(requester.trust.accept(packet, target.ownerKey()));

    switchOn(targetResources, {"wake_enabled", "wake_diagnostics"});
    switchOn(mediatorResources, {"wake_mediator"});
}

WakeSimulation::~WakeSimulation()
{
    ProvisionedBroker::setServeProgram({});
}

void WakeSimulation::syncClocks() const
{
    for (const SimulatedBrokerFolder *folder : {&targetBroker, &mediatorBroker, &requesterBroker})
        folder->writeClock(clock.wallMs());
}

void WakeSimulation::advance(std::chrono::milliseconds step)
{
    clock.advance(step);
    syncClocks();
}

Json WakeSimulation::permission()
{
    if (!runTask(targetHost.publishPermission()))
        throw std::runtime_error("the target did not publish its wake permission");
    return permissions.permission(QStringLiteral("tgt"));
}

Json WakeSimulation::offer()
{
    const Json report = runTask(NativeWakeInspector(targetMachine.sources()).inspect());
    Json interfaces = Json::array();
    for (const Json &entry : report.at("interfaces"))
        interfaces.push_back({{"address", entry.at("address")}, {"mask", entry.at("mask")}, {"mac", entry.at("mac")}});
    const Json offered{{"protocol", 1},
                       {"kind", "wake-offer"},
                       {"network", "net1"},
                       {"target", "tgt"},
                       {"requester", "req"},
                       {"requester_key", requester.key()},
                       {"configuration", report.at("configuration")},
                       {"expires", now() + 60},
                       {"interfaces", interfaces},
                       {"power_modes", Json::array({"sleep"})},
                       {"cold_boot_ready", false}};
    const Json result{{"version", 1},
                      {"kind", "resource-result"},
                      {"network", "net1"},
                      {"sender", "tgt"},
                      {"target", "req"},
                      {"id", ("offer-" + wakeNonce()).toStdString()},
                      {"request_sha256", wakeDigest(offered).toStdString()},
                      {"state", "completed"},
                      {"result", offered},
                      {"error", ""},
                      {"issued", now()}};
    return runTask(targetResources.broker(Json{{"op", "desktop.result"}, {"resource_result", result}})).at("signed");
}

std::pair<Json, Json> WakeSimulation::intent(const QString &to, const QString &action, const Json &value, const QString &id)
{
    const Json body = desktopIntent(QStringLiteral("req"), to, id, action, value, now());
    const Json signedIntent = runTask(requesterResources.sign(body));
    return {body, signedIntent};
}

int SimulatedSuspendClocks::clockGettime(int clockId, void *record)
{
    // Booted a while before the manual clock started; clock 7 is CLOCK_BOOTTIME.
    qint64 ms = 1'000'000 + m_clock.monotonicMs();
    if (clockId == 7)
        ms += suspendedMs;
    const std::int64_t seconds = ms / 1000;
    const std::int64_t nanoseconds = (ms % 1000) * 1'000'000;
    std::memcpy(record, &seconds, 8);
    std::memcpy(static_cast<char *>(record) + 8, &nanoseconds, 8);
    return 0;
}

void WakeSimulation::routeResourceActions()
{
    // The relay keeps serving the membership of all three: the owner's broker would publish one
    // of its own enrolled peers alone, which leaves the mediator out.
    relay.route("POST", "/api/power-membership/*", [](const RelayRequest &) { return RelayReply::json({{"ok", true}}); });
    relay.route("GET", "/api/power-membership/*", [this](const RelayRequest &) { return RelayReply::json(m_membership); });
    relay.route("GET", "/api/resource-capabilities/*", [this](const RelayRequest &request) {
        const bool toTarget = request.captures.value(0) == QLatin1String("tgt");
        if (toTarget)
            m_targetAsks.push_back(clock.wallMs());
        const bool asleep = toTarget && targetAsleep();
        return RelayReply::json({{"online", !asleep}, {"protocol", 1}, {"wake_transport", 2}});
    });
    relay.route("POST", "/api/resource-actions", [this](const RelayRequest &request) {
        const Json packet = request.json();
        const QString host = packet.at("host_id").get<QString>();
        const QString id = packet.at("command_id").get<QString>();
        DeviceResources *executor = host == QLatin1String("tgt")   ? &targetResources
                                    : host == QLatin1String("med") ? &mediatorResources
                                                                   : nullptr;
        if (!executor)
            return RelayReply::json({{"error", "host_not_found"}}, 404);
        const Json frame{{"type", "resource_command"},   {"job_id", 7},
                         {"sender_id", "req"},           {"command_id", id.toStdString()},
                         {"project_id", "resource-native-v1"}, {"full_access", false},
                         {"security", packet.at("security")},  {"text", packet.at("intent")}};
        executor->receive(frame, [this, id](Json reply) { m_jobStates[id] = std::move(reply); });
        return RelayReply::json({{"id", ("job-" + id).toStdString()}});
    });
    relay.route("GET", "/api/resource-actions/*", [this](const RelayRequest &request) {
        const auto found = m_jobStates.find(request.captures.value(0));
        if (found == m_jobStates.end())
            return RelayReply::json({{"state", "queued"}});
        return RelayReply::json({{"state", found->second.at("state")}, {"detail", found->second.at("detail")}});
    });
}

bool WakeSimulation::drive(const std::function<bool()> &condition, std::chrono::milliseconds span, int steps)
{
    // A system program of the target's power transition and a relay request run under time limits
    // of the manual clock: the clock moves only while neither is on its way.
    const auto settled = [this] {
        return !targetResources.busy() && !mediatorResources.busy() && !childProcessRuns("fake_wake/")
            && !HttpExchange::anyAwaitingAnswer();
    };
    for (int step = 0; step < steps && !condition(); ++step) {
        if (!waitUntil([&] { return condition() || (clock.timerDueWithin(span) && settled()); }, 10s))
            return false;
        // What already arrived goes first: a reply or a child's end may settle a wait that the
        // next timer would cut short.
        QCoreApplication::processEvents();
        if (!condition() && clock.timerDueWithin(span) && settled())
            advance(clock.untilNextTimer().value_or(0ms));
    }
    return condition();
}

void WakeSimulation::openToRequester()
{
    m_targetState.set("WAKE_FAKE_STATE", targetMachine.root().toStdString());
    routeResourceActions();
    permission();
    requester.link.setStateForTest({.devices = JsonArray{onlineHost("tgt")}});
}

void WakeSimulation::addMediator()
{
    Json settings = runTask(mediatorResources.local().settings());
    settings["power_network_enabled"] = true;
    runTask(mediatorResources.local().save(settings));
    requester.link.setStateForTest({.devices = JsonArray{onlineHost("tgt"), onlineHost("med")}});
    readyTarget();
}

Json WakeSimulation::run(QCoro::Task<Json> request)
{
    bool finished = false;
    Json result;
    std::exception_ptr failure;
    auto driving = [](QCoro::Task<Json> task, bool &finished, Json &result, std::exception_ptr &failure) -> QCoro::Task<> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    }(std::move(request), finished, result, failure);
    if (!drive([&] { return finished; }, 700ms, std::numeric_limits<int>::max()))
        throw std::runtime_error("the device action hung");
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

bool WakeSimulation::targetAsleep() const
{
    QFile calls(targetMachine.root() + QStringLiteral("/calls"));
    return calls.open(QIODevice::ReadOnly) && calls.readAll().count(suspendCall) > m_wakes;
}

void WakeSimulation::sleepTarget() const
{
    std::ofstream(targetMachine.root().toStdString() + "/calls", std::ios::app) << suspendCall << "\n";
}

void WakeSimulation::wakeTarget()
{
    const std::filesystem::path counter = std::filesystem::path(targetMachine.root().toStdString()) / "sys/power/suspend_stats/success";
    const qint64 raised = QString::fromStdString(readText(counter)).trimmed().toLongLong() + 1;
    writeText(counter, std::to_string(raised) + "\n");
    targetClocks.suspendedMs += 1500;
    ++m_wakes;
}

void WakeSimulation::readyTarget()
{
    const QString folder = targetMachine.root() + QStringLiteral("/work");
    QDir().mkpath(folder);
    const QString directory = QDir(folder).canonicalPath();
    const Json idle{{"thread", {{"id", "th-ready"}, {"cwd", directory.toStdString()}, {"status", "idle"}}}};
    ScopedEnvironment agent;
    agent.set("FAKE_APP_SERVER_SCRIPT",
              plainJson(Json{{"account/read", Json::array({Json{{"reply", signedInAccount("owner@example.org")}}})},
                             {"thread/read", Json::array({Json{{"reply", idle}}})}}));
    ControllerHarness &controller = target.controller;
    runTask(controller.connect(fakeAppServerExecutable()), 20s);
    if (!controller.connected)
        throw std::runtime_error("the target's agent did not connect");
    controller.authenticated = true;
    // The agent's periodic refreshes stay off: drive moves the clock to the next timer due, and
    // theirs would move it while a device waits on its broker.
    controller.vscodeTimer.reset();
    controller.quotaTimer.reset();
    KelvaroProject project;
    project.id = QStringLiteral("p1");
    project.name = QStringLiteral("Проект");
    project.directory = directory;
    project.threadId = QStringLiteral("th-ready");
    controller.projects = {project};
    controller.selectedId = project.id;
}

} // namespace brevanta::test
