#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace brevanta {

class CLibrary;

// One network interface with its IPv4 addresses in dotted decimal, in the system's order.
struct Ipv4Interface
{
    QString name;
    QStringList addresses;
};

// Lists the interfaces with IPv4 addresses; tests give a scripted list. Must be callable from
// any thread; a failure to list throws.
using Ipv4InterfaceLister = std::function<QList<Ipv4Interface>()>;

// The system's interfaces in index order, each with all of its IPv4 addresses (loopback and
// link-local included); interfaces without any are left out. Fails when the system cannot list
// them.
QList<Ipv4Interface> systemIpv4Interfaces();
// The same, listed through `library`.
QList<Ipv4Interface> ipv4Interfaces(CLibrary &library);

} // namespace brevanta
