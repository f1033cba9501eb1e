/*
 * Builds an offer from a peer's JSON and the device that was polled, and tells whether two offers
 * differ only in when the device was last heard of. Absent members get defaults, so an incomplete
 * entry still yields an offer.
 */
#include "models/pull_offer.h"

#include "support/display_text.h"

namespace ferlox {

PullOffer PullOffer::fromJson(const Json &object, const NearbyDevice &device)
{
    PullOffer offer;
    offer.id = json::optionalString(object, "id").value_or(QString());
    // The name is shown and becomes the received file's name: invisible characters go, but
    // it is not cut (the receiver's file-name rules decide the stored name).
    offer.name = display_text::withoutInvisibles(
        json::optionalString(object, "name").value_or(QStringLiteral("received-file")));
    offer.size = json::optionalInteger(object, "size").value_or(0);
    const auto createdAt = json::optionalString(object, "createdAt");
    const auto parsed = createdAt ? Timestamp::parseIso8601(*createdAt) : std::nullopt;
    // A missing or unreadable time does not reject the offer; the moment of parsing stands in for
    // it.
    offer.createdAt = parsed.value_or(Timestamp::now());
    const auto senderKey = json::optionalString(object, "senderPublicKey");
    // An empty key counts as none: the polled device then keeps the key it has.
    offer.device = senderKey && !senderKey->isEmpty() ? device.copyWith(*senderKey) : device;
    offer.device.name = display_text::displayName(offer.device.name);
    offer.folder = json::optionalString(object, "folder");
    offer.batch = json::optionalString(object, "batch");
    return offer;
}

bool PullOffer::sameOfferAs(const PullOffer &other) const
{
    if (id != other.id || name != other.name || size != other.size || createdAt != other.createdAt
        || folder != other.folder || batch != other.batch)
        return false;
    // With the time evened out, whole devices are compared, so a new device field is covered at
    // once; a new offer field must be added to the list above.
    NearbyDevice mine = device;
    mine.lastSeen = other.device.lastSeen;
    return mine == other.device;
}

} // namespace ferlox
