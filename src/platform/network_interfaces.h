#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace ferlox::platform {

struct Ipv4InterfaceAddress {
    QString interfaceName;
    QHostAddress address;
    QHostAddress netmask;   // null when the system did not report one
    QHostAddress broadcast; // null when the interface has none
};

// IPv4 addresses of the interfaces that are up, without loopback and link-local
// (169.254.0.0/16) addresses, in the order the system lists them.
QList<Ipv4InterfaceAddress> ipv4InterfaceAddresses();

// True for 169.254.0.0/16.
bool isLinkLocalIpv4(const QHostAddress &address);

} // namespace ferlox::platform
