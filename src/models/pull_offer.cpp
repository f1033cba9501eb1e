#include "models/pull_offer.h"

namespace ferlox {

PullOffer PullOffer::fromJson(const Json &object, const NearbyDevice &device)
{
    PullOffer offer;
    offer.id = json::optionalString(object, "id").value_or(QString());
    offer.name = json::optionalString(object, "name").value_or(QStringLiteral("received-file"));
    offer.size = json::optionalInteger(object, "size").value_or(0);
    const auto createdAt = json::optionalString(object, "createdAt");
    const auto parsed = createdAt ? Timestamp::parseIso8601(*createdAt) : std::nullopt;
    offer.createdAt = parsed.value_or(Timestamp::now());
    const auto senderKey = json::optionalString(object, "senderPublicKey");
    offer.device = senderKey && !senderKey->isEmpty() ? device.copyWith(*senderKey) : device;
    return offer;
}

bool PullOffer::sameOfferAs(const PullOffer &other) const
{
    if (id != other.id || name != other.name || size != other.size || createdAt != other.createdAt)
        return false;
    NearbyDevice mine = device;
    mine.lastSeen = other.device.lastSeen;
    return mine == other.device;
}

} // namespace ferlox
