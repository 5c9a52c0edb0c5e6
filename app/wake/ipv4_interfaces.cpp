#include "app/wake/ipv4_interfaces.h"

#include <QNetworkInterface>

namespace brevanta {

QList<Ipv4Interface> systemIpv4Interfaces()
{
    QList<Ipv4Interface> listed;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        Ipv4Interface entry{interface.name(), {}};
        for (const QNetworkAddressEntry &address : interface.addressEntries()) {
            if (address.ip().protocol() == QAbstractSocket::IPv4Protocol)
                entry.addresses.append(address.ip().toString());
        }
        if (!entry.addresses.isEmpty())
            listed.append(entry);
    }
    return listed;
}

} // namespace brevanta
