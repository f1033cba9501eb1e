#include "features/transfer/peer_names.h"

#include <QHostAddress>

namespace ferlox {

namespace {

// The dotted IPv4 form of an address text, also for an IPv4 address mapped into IPv6 (as a
// dual-stack listener reports it); "" when the text is no IPv4 address.
QString ipv4Text(const QString &text)
{
    const QHostAddress address(text);
    if (address.isNull())
        return {};
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4).toString() : QString();
}

} // namespace

bool PeerNames::learn(const QList<NearbyDevice> &devices)
{
    bool changed = false;
    for (const NearbyDevice &device : devices) {
        const QString address = ipv4Text(device.host);
        if (address.isEmpty() || device.name.isEmpty())
            continue;
        const auto it = _names.find(address);
        if (it != _names.end()) {
            if (*it != device.name) {
                *it = device.name;
                changed = true;
            }
        } else if (_names.size() < kMaxAddresses) {
            _names.insert(address, device.name);
            changed = true;
        }
    }
    return changed;
}

QString PeerNames::displayName(const QString &peerText) const
{
    const QString address = ipv4Text(peerText);
    return address.isEmpty() ? peerText : _names.value(address, peerText);
}

} // namespace ferlox
