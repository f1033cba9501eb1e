#pragma once

#include "models/nearby_device.h"
#include "support/json.h"
#include "support/timestamp.h"

#include <QMetaType>
#include <optional>

namespace ferlox {

// A file that a peer has published for this device to download, as seen by this device.
struct PullOffer {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(qint64 size MEMBER size CONSTANT)
    Q_PROPERTY(QDateTime createdAt READ createdAtTime CONSTANT)
    Q_PROPERTY(ferlox::NearbyDevice device MEMBER device CONSTANT)

public:
    QString id;
    QString name;
    qint64 size = 0;
    Timestamp createdAt;
    NearbyDevice device;
    // For a file of a folder send, as the publisher listed them ("folder", "batch"): the
    // folder it travels in and its send action's id, uncleaned (the downloader cleans them
    // as the upload routes do).
    std::optional<QString> folder = {};
    std::optional<QString> batch = {};

    // Builds an offer from one element of a peer's offer list and the polled device.
    // Throws TypeError for a member of the wrong JSON type.
    static PullOffer fromJson(const Json &object, const NearbyDevice &device);

    QDateTime createdAtTime() const { return createdAt.toDateTime(); }

    bool operator==(const PullOffer &) const = default;
    // Equal but for the time its device was last heard of: the same offer, from the same
    // device at the same address and with the same key. Each poll brings a newer time.
    bool sameOfferAs(const PullOffer &other) const;
};

} // namespace ferlox

Q_DECLARE_METATYPE(ferlox::PullOffer)
