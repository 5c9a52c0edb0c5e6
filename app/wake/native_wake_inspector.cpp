/*
 * Builds the JSON report on how this computer can be woken, from files below a root folder, the
 * list of IPv4 interfaces and a query of each physical adapter. inspect() hands a copy of the
 * sources to a worker, where inspectNow() gathers the parts in turn. Interfaces are narrowed to
 * those with a usable address and a device behind them, and then spread into one entry per
 * address. A digest over the parts that describe the setup closes the report, so two reports can
 * be compared by one value.
 */
#include "app/wake/native_wake_inspector.h"

#include "app/common/failures.h"
#include "app/common/off_loop.h"
#include "app/wake/desktop_wake_minimum.h"
#include "app/wake/linux_state_files.h"
#include "app/wake/linux_wake_ioctl.h"
#include "app/wake/wake_digest.h"
#include "app/wake/wake_packet.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace brevanta {

namespace {

// Loopback (127.0.0.0/8) and link-local (169.254.0.0/16) addresses cannot carry a wake.
bool isWakeableAddress(const QString &address)
{
    return !address.startsWith(QLatin1String("127.")) && !address.startsWith(QLatin1String("169.254."));
}

QList<Ipv4Interface> wakeableInterfaces(const Ipv4InterfaceLister &lister)
{
    QList<Ipv4Interface> kept;
    for (Ipv4Interface interface : lister()) {
        interface.addresses.removeIf([](const QString &address) { return !isWakeableAddress(address); });
        if (!interface.addresses.isEmpty())
            kept.append(std::move(interface));
    }
    return kept;
}

// Resolves paths against the configured root. They must be given without a leading slash, because
// QDir::filePath() returns an absolute path unchanged and the root would then be ignored.
class SystemFiles
{
public:
    explicit SystemFiles(const QString &root) : m_root(root) {}

    QString path(const QString &relative) const { return QDir(m_root).filePath(relative); }
    bool isDirectory(const QString &relative) const { return QFileInfo(path(relative)).isDir(); }
    std::optional<QString> text(const QString &relative) const { return readSystemText(path(relative)); }

private:
    QString m_root;
};

// A file that gives no text becomes null, so the member is present in the entry either way.
Json textOrNull(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

// The entries of one physical adapter, one per IPv4 address.
JsonArray adapterEntries(const Ipv4Interface &interface, const SystemFiles &files, WakeAdapterQuery &adapters)
{
    const QString folder = QStringLiteral("sys/class/net/%1/").arg(interface.name);
    // Asked once per adapter; the answer is copied into the entry of each of its addresses.
    const Json query = adapters.inspect(interface.name);
    const Json mac = textOrNull(files.text(folder + QStringLiteral("address")));
    const bool wireless = files.isDirectory(folder + QStringLiteral("wireless"));
    const Json *maskMember = jsonMember(query, "mask");
    const std::optional<QString> mask = maskMember ? jsonAs<QString>(*maskMember) : std::nullopt;
    JsonArray entries;
    for (const QString &address : interface.addresses) {
        Json entry{{"name", interface.name.toStdString()},
                   {"address", address.toStdString()},
                   {"mac", mac},
                   {"wireless", wireless}};
        // Copied after the basic members, so a member of the same name in the query's answer
        // replaces them.
        for (const auto &[key, value] : query.items())
            entry[key] = value;
        if (mask) {
            try {
                entry["broadcast"] = wakeBroadcast(address, *mask).toStdString();
            } catch (const Failure &) {
                // An address whose network has no broadcast (/31, /32) is listed without one.
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// `sources.adapters` must be set as soon as one physical interface exists, since it is
// dereferenced here. The struct leaves it empty by default; systemWakeInspectionSources() fills
// it.
JsonArray interfaceEntries(const WakeInspectionSources &sources, const SystemFiles &files)
{
    JsonArray entries;
    for (const Ipv4Interface &interface : wakeableInterfaces(sources.interfaces)) {
        // Bridges, tunnels and container links have no device behind them.
        if (!files.isDirectory(QStringLiteral("sys/class/net/%1/device").arg(interface.name)))
            continue;
        for (Json &entry : adapterEntries(interface, files, *sources.adapters))
            entries.push_back(std::move(entry));
    }
    return entries;
}

// Whole words are compared: "freeze mem disk" gives sleep, hibernate and shutdown. An empty text,
// which inspectNow() passes when the file gives none, leaves shutdown alone.
Json powerModes(const QString &stateText)
{
    const QStringList words = stateText.split(QLatin1Char(' '));
    Json modes = Json::array();
    if (words.contains(QLatin1String("mem")))
        modes.push_back("sleep");
    if (words.contains(QLatin1String("disk")))
        modes.push_back("hibernate");
    modes.push_back("shutdown");
    return modes;
}

Json inspectNow(const WakeInspectionSources &sources)
{
    const SystemFiles files(sources.root);
    const Json minimum = desktopWakeMinimum(sources.architecture);
    const Json interfaces = interfaceEntries(sources, files);
    const QString stateText = files.text(QStringLiteral("sys/power/state")).value_or(QString());
    // Linux draws a new boot id at each start. The report carries its digest instead of the id,
    // which is enough to tell one boot from another.
    const std::optional<QString> boot = files.text(QStringLiteral("proc/sys/kernel/random/boot_id"));
    const std::optional<QString> counterText = files.text(QStringLiteral("sys/power/suspend_stats/success"));
    const std::optional<qint64> counter = counterText ? decimalInteger(*counterText) : std::nullopt;
    // "hibernate_counter" and "verified_modes" are constant here: reading the system cannot show
    // that a wake has worked.
    Json report{
        {"protocol", 1},
        {"minimum", minimum},
        {"interfaces", interfaces},
        {"power_modes", powerModes(stateText)},
        {"boot", boot ? Json(wakeDigest(Json(boot->toStdString())).toStdString()) : Json(nullptr)},
        {"sleep_counter", counter ? Json(*counter) : Json(nullptr)},
        {"hibernate_counter", nullptr},
        {"hardware_management",
         files.isDirectory(QStringLiteral("sys/class/mei")) ? "candidate_not_provisioned" : "not_detected"},
        {"verified_modes", Json::array()},
    };
    // Covers the minimum, the interfaces and the power states. Boot and sleep counter stay out, as
    // they would change the digest with each restart or sleep. A new address or adapter does
    // change it.
    report["configuration"] = wakeDigest(Json::array({minimum, interfaces, stateText.toStdString()})).toStdString();
    return report;
}

} // namespace

WakeInspectionSources systemWakeInspectionSources()
{
    return WakeInspectionSources{QStringLiteral("/"), systemIpv4Interfaces, std::make_shared<LinuxWakeIoctl>(),
                                 buildArchitecture()};
}

NativeWakeInspector::NativeWakeInspector(WakeInspectionSources sources) : m_sources(std::move(sources)) {}

QCoro::Task<Json> NativeWakeInspector::inspect() const
{
    // Named before the await: GCC 12 destroys a temporary of a co_await expression twice.
    QCoro::Task<Json> work = runOffLoop([sources = m_sources] { return inspectNow(sources); });
    co_return co_await std::move(work);
}

} // namespace brevanta
