#pragma once

#include "models/pull_offer.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace ferlox {

// Desktop notifications (org.freedesktop.Notifications) for files that peers offer. Given
// the offers a poll brought for the first time, it tells of them, one notification per
// offering device ("待接收 …", or "N 个待接收文件，来自 …" for several), with the actions
// "接收" (accept that device's offers) and "查看" (show the window). A device's next new
// offers replace its notification while that is still open. The caller decides when to
// tell (the window is not focused).
class OfferNotifier : public QObject {
    Q_OBJECT
public:
    explicit OfferNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // Tells of offers that have just arrived, in the order given.
    void notifyArrived(const QList<PullOffer> &offers);

Q_SIGNALS:
    // The user chose "接收" on the notification of this device's offers.
    void acceptRequested(const QString &deviceId);
    // The user chose "查看", or the notification itself.
    void viewRequested();

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);

private:
    void notifyDevice(const NearbyDevice &device, const QStringList &names);

    QDBusConnection _bus;
    // Whether the server reads markup in bodies; asked once at the start. Until it answered
    // bodies are escaped: a server that reads markup must never see a peer's tags.
    std::optional<bool> _bodyMarkup;
    QHash<QString, uint> _shownByDevice; // device id → its open notification
    QHash<uint, QString> _deviceOf;      // notification id → device id
};

} // namespace ferlox
