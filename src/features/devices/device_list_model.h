#pragma once

#include "features/shared/keyed_list_model.h"
#include "models/nearby_device.h"
#include "models/pull_offer.h"

#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace ferlox {

// The nearby devices as the device cards show them, keyed by device id, with their
// platform label and icon, the relative last-seen text (worked out when the list is
// applied) and how many offers each one has waiting.
class DeviceListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the home screen's controller")

public:
    explicit DeviceListModel(QObject *parent = nullptr);

    void setDevices(const QList<NearbyDevice> &devices, const QHash<QString, int> &offerCounts, Timestamp now);
};

// The offers waiting for the user's decision, keyed by offer id.
class OfferListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the home screen's controller")

public:
    explicit OfferListModel(QObject *parent = nullptr);

    void setOffers(const QList<PullOffer> &offers);

private:
    QList<PullOffer> _offers;
};

} // namespace ferlox
