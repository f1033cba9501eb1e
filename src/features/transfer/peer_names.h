#pragma once

#include "models/nearby_device.h"

#include <QHash>
#include <QList>
#include <QString>

namespace ferlox {

// The names of the devices heard during this run, by their IPv4 address, so that a file
// pushed from an address can be shown as coming from the device's name. A device that has
// gone quiet keeps its name here (its transfers still show it); an address heard with a new
// name takes the newer one. Only the screens use it: stored tasks and history entries keep
// the address they were given.
class PeerNames {
public:
    // Addresses remembered at most: far more than one network holds; discovery lists are fed
    // by peers, so the table must not grow without end.
    static constexpr qsizetype kMaxAddresses = 1024;

    // Takes the devices' names; true when a name changed.
    bool learn(const QList<NearbyDevice> &devices);
    // The device's name when the text is the address of a device heard, else the text.
    QString displayName(const QString &peerText) const;

    bool operator==(const PeerNames &) const = default;

private:
    QHash<QString, QString> _names; // IPv4 address text → device name
};

} // namespace ferlox
