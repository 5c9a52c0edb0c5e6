#include "tests/support/app/wake_simulation.h"

#include "app/common/base64.h"
#include "app/common/ed25519.h"
#include "app/network/link_resources.h"
#include "app/wake/native_wake_inspector.h"
#include "app/wake/wake_digest.h"
#include "tests/support/files.h"

#include <QFile>

#include <fstream>

namespace brevanta::test {

namespace {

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
    , targetHost(remoteWakeHost(target.link, toolsOf(targetResources), targetMachine.system()))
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

} // namespace brevanta::test
