/*
 * Collects the IPv4 addresses on a pool thread; the watcher then stores the list and announces it
 * on this object's own thread.
 */
#include "features/settings/local_address_lookup.h"

#include "platform/network_interfaces.h"

#include <QFutureWatcher>
#include <QtConcurrent>

namespace ferlox {

namespace {

QStringList lookUpAddresses()
{
    QStringList addresses;
    for (const auto &entry : platform::ipv4InterfaceAddresses())
        addresses.append(entry.address.toString());
    return addresses;
}

} // namespace

LocalAddressLookup::LocalAddressLookup(QObject *parent) : QObject(parent) {}

void LocalAddressLookup::start()
{
    _running = true;
    // Parented here, the watcher is destroyed with this object before a late result can be
    // delivered.
    auto *watcher = new QFutureWatcher<QStringList>(this);
    connect(watcher, &QFutureWatcher<QStringList>::finished, this, [this, watcher] {
        _addresses = watcher->result();
        _running = false;
        watcher->deleteLater();
        Q_EMIT finished();
    });
    watcher->setFuture(QtConcurrent::run(lookUpAddresses));
}

} // namespace ferlox
