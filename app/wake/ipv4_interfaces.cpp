/*
 * Turns the system's linked list, which has an entry per address, into one record per interface.
 * Each entry's label is reduced to an interface name, matched against the records built so far,
 * and its address is appended if it is IPv4. The list is fetched and released through the same
 * library object.
 */
#include "app/wake/ipv4_interfaces.h"

#include "app/common/failures.h"
#include "app/wake/c_library.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace brevanta {

namespace {

// The interface an entry belongs to: an address label such as "eth0:1" names it before the colon,
// which no interface name holds.
QString interfaceName(const char *label)
{
    return QString::fromLocal8Bit(label).section(QLatin1Char(':'), 0, 0);
}

QString dottedAddress(const sockaddr *address)
{
    // Copied into a real sockaddr_in rather than read through a cast pointer. The caller must have
    // checked that the family is AF_INET.
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, address, sizeof ipv4);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

QList<Ipv4Interface> systemIpv4Interfaces()
{
    return ipv4Interfaces(CLibrary::system());
}

QList<Ipv4Interface> ipv4Interfaces(CLibrary &library)
{
    ifaddrs *first = nullptr;
    if (library.getifaddrs(&first) != 0) {
        // Saved at once, because building the message may change errno.
        const int error = errno;
        throw Failure(QStringLiteral("Не удалось получить список сетевых подключений: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    // Releases the list even if a string or list operation below throws. An empty list leaves the
    // pointer null, and then the deleter is not called.
    const std::unique_ptr<ifaddrs, std::function<void(ifaddrs *)>> held(
        first, [&library](ifaddrs *list) { library.freeifaddrs(list); });
    // Every interface appears in the system's order, its addresses following in theirs.
    QList<Ipv4Interface> listed;
    for (const ifaddrs *entry = first; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        const QString name = interfaceName(entry->ifa_name);
        auto interface = std::find_if(listed.begin(), listed.end(),
                                      [&name](const Ipv4Interface &known) { return known.name == name; });
        // Added even when this entry has no IPv4 address, because the first sight of a name fixes
        // its place. Entries eth0 (link), wlan0 (link), wlan0 (IPv4), eth0 (IPv4) therefore give
        // eth0, then wlan0.
        if (interface == listed.end())
            interface = listed.insert(listed.end(), Ipv4Interface{name, {}});
        // The address may be null for an interface that has none, so it is tested before the
        // family.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
            interface->addresses.append(dottedAddress(entry->ifa_addr));
    }
    // Must wait until the loop ends, since an interface's IPv4 address can come in a later entry.
    listed.removeIf([](const Ipv4Interface &interface) { return interface.addresses.isEmpty(); });
    return listed;
}

} // namespace brevanta
