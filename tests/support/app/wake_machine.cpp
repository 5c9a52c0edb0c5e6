#include "tests/support/app/wake_machine.h"

#include "app/wake/wake_adapter_query.h"
#include "tests/support/files.h"

#include <QMutexLocker>

#include <filesystem>

namespace brevanta::test {

Json desktopIntent(const QString &sender, const QString &target, const QString &id, const QString &action,
                   const Json &value, std::int64_t now)
{
    return Json{{"version", 1},
                {"kind", "desktop-command"},
                {"network", "net1"},
                {"sender", sender.toStdString()},
                {"target", target.toStdString()},
                {"id", id.toStdString()},
                {"action", action.toStdString()},
                {"value", plainJson(value)},
                {"issued", now - 2},
                {"expires", now + 40}};
}

qint64 RecordingDatagrams::send(const QString &localAddress, const QString &destination, quint16 port,
                                const QByteArray &datagram)
{
    QMutexLocker lock(&m_mutex);
    m_sent.append({localAddress, destination, port, datagram});
    return datagram.size();
}

QList<RecordingDatagrams::Sent> RecordingDatagrams::sent() const
{
    QMutexLocker lock(&m_mutex);
    return m_sent;
}

class WakeMachine::Adapters final : public WakeAdapterQuery
{
public:
    explicit Adapters(QString mask) : m_mask(std::move(mask)) {}

    Json inspect(const QString &) override
    {
        return Json{{"supported", true}, {"enabled", true}, {"mask", m_mask.toStdString()}};
    }

private:
    const QString m_mask;
};

WakeMachine::WakeMachine(const QString &address, const QString &mac, const QString &mask)
    : mac(mac)
    , m_adapters(std::make_shared<Adapters>(mask))
{
    m_shared->address = address;
    std::filesystem::create_directories(m_root / "sys/class/net/eth0/device");
    writeWithFolders(m_root / "sys/class/net/eth0/address", mac.toStdString() + "\n");
    writeWithFolders(m_root / "sys/power/state", "freeze mem disk\n");
    writeWithFolders(m_root / "proc/sys/kernel/random/boot_id", "0f0e0d0c-0000-4000-8000-000000000001\n");
    writeWithFolders(m_root / "sys/power/suspend_stats/success", "3\n");
}

void WakeMachine::setAddress(const QString &address)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->address = address;
}

QString WakeMachine::address() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->address;
}

WakeInspectionSources WakeMachine::sources() const
{
    const std::shared_ptr<Shared> shared = m_shared;
    Ipv4InterfaceLister lister = [shared] {
        QMutexLocker lock(&shared->mutex);
        QList<Ipv4Interface> listed{{QStringLiteral("lo"), {QStringLiteral("127.0.0.1")}}};
        if (!shared->address.isEmpty())
            listed.append({QStringLiteral("eth0"), {shared->address}});
        return listed;
    };
    return WakeInspectionSources{root(), std::move(lister), m_adapters, QStringLiteral("x64")};
}

} // namespace brevanta::test
