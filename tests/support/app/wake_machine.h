#pragma once

#include "app/common/json.h"
#include "app/wake/datagram_sender.h"
#include "app/wake/native_wake_inspector.h"
#include "app/wake/remote_wake_host.h"
#include "tests/support/temp_dir.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>

namespace brevanta::test {

// The ten keys of a device action's intent from `sender` in net1, issued 2 s before `now` and
// expiring 40 s after, as the requester's device actions make them.
Json desktopIntent(const QString &sender, const QString &target, const QString &id, const QString &action,
                   const Json &value, std::int64_t now);

// A datagram sender that keeps every datagram and sends none.
class RecordingDatagrams final : public DatagramSender
{
public:
    struct Sent
    {
        QString local;
        QString destination;
        quint16 port = 0;
        QByteArray datagram;
    };

    qint64 send(const QString &localAddress, const QString &destination, quint16 port, const QByteArray &datagram) override;

    QList<Sent> sent() const;

private:
    mutable QMutex m_mutex;
    QList<Sent> m_sent;
};

// One computer as remote wake sees it, all in memory and a temporary folder: a /sys and /proc
// fixture, one wired adapter "eth0" with a scripted address, an adapter query that reports Wake-on-LAN
// enabled with the scripted netmask, and a recording datagram sender.
class WakeMachine
{
public:
    WakeMachine(const QString &address, const QString &mac, const QString &mask = QStringLiteral("255.255.255.0"));

    // Moves eth0 to another address (an empty text: eth0 has none).
    void setAddress(const QString &address);
    QString address() const;

    QString root() const { return QString::fromStdString(m_root.path().string()); }
    WakeInspectionSources sources() const;
    WakeHostSystem system() { return {sources(), &datagrams}; }

    const QString mac;
    RecordingDatagrams datagrams;

private:
    class Adapters;

    TempDir m_root;
    std::shared_ptr<Adapters> m_adapters;
    struct Shared
    {
        QMutex mutex;
        QString address;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

} // namespace brevanta::test
