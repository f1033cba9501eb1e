/*
 * Collects the machine's IPv4 addresses, filtering first by interface and then by address, from
 * the state at the time of the call.
 */
#include "platform/network_interfaces.h"

#include <QNetworkInterface>

namespace ferlox::platform {

bool isLinkLocalIpv4(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol
           && (address.toIPv4Address() >> 16) == 0xA9FE;
}

QList<Ipv4InterfaceAddress> ipv4InterfaceAddresses()
{
    QList<Ipv4InterfaceAddress> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // One interface can carry several addresses, so each is tested by itself.
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback()
                || isLinkLocalIpv4(ip))
                continue;
            result.append({iface.name(), ip, entry.netmask(), entry.broadcast()});
        }
    }
    return result;
}

} // namespace ferlox::platform
