/*
 * Turns device and offer lists into the rows QML shows. Each model names its columns once in its
 * constructor, then hands applySnapshot a key, an optional sameness test and a function that
 * builds a row. The built values must stand in the order of the column names.
 */
#include "features/devices/device_list_model.h"

#include "features/devices/device_presentation.h"

namespace ferlox {

DeviceListModel::DeviceListModel(QObject *parent)
    : KeyedListModel({"deviceId", "name", "platform", "platformLabel", "platformIcon", "host", "port",
                      "lastSeenText", "isManual", "pendingOfferCount"},
                     parent)
{
}

void DeviceListModel::setDevices(const QList<NearbyDevice> &devices, const QHash<QString, int> &offerCounts,
                                 Timestamp now)
{
    // The relative time moves on with the clock, so every row is rebuilt and compared.
    applySnapshot(
        devices.size(), [&](qsizetype i) { return devices.at(i).deviceId; }, {},
        [&](qsizetype i) {
            const NearbyDevice &device = devices.at(i);
            // Ten values for ten column names: swapping two here without the constructor shows one
            // under the other's name. A device without an entry in offerCounts gets 0.
            return Values{device.deviceId,
                          device.name,
                          device.platformName(),
                          presentation::platformLabel(device.platform),
                          presentation::platformIcon(device.platform),
                          device.host,
                          device.port,
                          presentation::presenceText(device, now),
                          presentation::isManualDevice(device.deviceId),
                          offerCounts.value(device.deviceId, 0)};
        });
}

OfferListModel::OfferListModel(QObject *parent)
    : KeyedListModel({"offerId", "name", "size", "sizeText", "deviceId", "deviceName"}, parent)
{
}

void OfferListModel::setOffers(const QList<PullOffer> &offers)
{
    applySnapshot(
        offers.size(), [&](qsizetype i) { return offers.at(i).id; },
        [&](qsizetype i, qsizetype previous) {
            // Compares the offer with the one held at its former row; the bound keeps at() inside
            // _offers.
            return previous < _offers.size() && offers.at(i).sameOfferAs(_offers.at(previous));
        },
        [&](qsizetype i) {
            const PullOffer &offer = offers.at(i);
            return Values{offer.id, presentation::offerShownName(offer), offer.size, presentation::formatBytes(offer.size),
                          offer.device.deviceId, offer.device.name};
        });
    // Stored last, because the sameness test above still needs the list of the previous call.
    _offers = offers;
}

} // namespace ferlox
