/*
 * Shows notifications for offered files, grouped by device, and turns the user's answers into
 * signals. notifyArrived sorts the offers by device, notifyDevice sends each group, and the
 * server's reply brings the id that links a notification to its device. Two maps hold that link:
 * one finds the notification to replace, the other the device an action belongs to.
 */
#include "app/offer_notifier.h"

#include "app/desktop_notifications.h"
#include "app/receive_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace ferlox {

namespace {

constexpr auto kAcceptAction = "accept";
constexpr auto kViewAction = "view";
constexpr auto kDefaultAction = "default";
// Bound on the file names a notification lists; the count says how many there are.
constexpr int kListedNames = 5;

} // namespace

OfferNotifier::OfferNotifier(QDBusConnection bus, QObject *parent) : QObject(parent), _bus(std::move(bus))
{
    notifications::connectSignals(_bus, this);
    // Asked without waiting, so a slow or absent server does not hold up the start.
    auto *watcher = new QDBusPendingCallWatcher(
        _bus.asyncCall(notifications::capabilitiesCall(), notifications::kCapabilitiesTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        _bodyMarkup = notifications::readsBodyMarkup(watcher->reply());
    });
}

void OfferNotifier::notifyArrived(const QList<PullOffer> &offers)
{
    QList<NearbyDevice> devices; // in the order of their first offer
    QHash<QString, QStringList> names;
    for (const PullOffer &offer : offers) {
        // The test has to come before the append below, which creates the device's entry. Offers
        // from A, B and A again give the devices A and B, with two names for A.
        if (!names.contains(offer.device.deviceId))
            devices.append(offer.device);
        names[offer.device.deviceId].append(offer.name);
    }
    for (const NearbyDevice &device : std::as_const(devices))
        notifyDevice(device, names.value(device.deviceId));
}

void OfferNotifier::notifyDevice(const NearbyDevice &device, const QStringList &names)
{
    QString summary;
    QString body;
    if (names.size() == 1) {
        summary = QStringLiteral("待接收 ") + names.first();
        body = QStringLiteral("来自 ") + device.name;
    } else {
        // The count goes in first and the name last, so a "%1" or "%2" within a device name stays
        // as it is.
        summary = QStringLiteral("%1 个待接收文件，来自 %2").arg(names.size()).arg(device.name);
        // Of seven names the first five are listed, followed by "…".
        QStringList listed = names.mid(0, kListedNames);
        if (names.size() > kListedNames)
            listed.append(QStringLiteral("…"));
        body = listed.join(QLatin1Char('\n'));
    }
    // Actions alternate between key and label; "default" is the key for a click on the
    // notification itself.
    const QStringList actions{QString::fromLatin1(kDefaultAction), QStringLiteral("查看"),
                              QString::fromLatin1(kAcceptAction), QStringLiteral("接收"),
                              QString::fromLatin1(kViewAction), QStringLiteral("查看")};
    const QDBusMessage call = notifications::notifyCall(_shownByDevice.value(device.deviceId, 0u), summary,
                                                        notifications::bodyFor(body, _bodyMarkup.value_or(true)),
                                                        actions, QStringLiteral("transfer"));
    // device is a reference that may be gone when the reply comes, so the lambda keeps its own
    // copy of the id.
    const QString deviceId = device.deviceId;
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, deviceId, watcher] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qCInfo(lcNotify) << "Notification not shown:" << reply.errorMessage();
            return;
        }
        const uint id = reply.arguments().value(0).toUInt();
        _shownByDevice.insert(deviceId, id);
        _deviceOf.insert(id, deviceId);
    });
}

void OfferNotifier::onActionInvoked(uint id, const QString &action)
{
    // The bus may also bring signals for other programs' notifications; their ids are not in the
    // map.
    const auto it = _deviceOf.constFind(id);
    if (it == _deviceOf.constEnd())
        return;
    if (action == QLatin1String(kAcceptAction))
        Q_EMIT acceptRequested(*it);
    else if (action == QLatin1String(kViewAction) || action == QLatin1String(kDefaultAction))
        Q_EMIT viewRequested();
}

void OfferNotifier::onNotificationClosed(uint id, uint)
{
    const QString deviceId = _deviceOf.take(id);
    // If another notification has taken the device's place, say 9 after 7, closing 7 must not
    // forget 9.
    if (_shownByDevice.value(deviceId) == id)
        _shownByDevice.remove(deviceId);
}

} // namespace ferlox
