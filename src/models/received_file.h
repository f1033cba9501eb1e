#pragma once

#include "support/json.h"
#include "support/timestamp.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace ferlox {

// One entry of the received-files history.
struct ReceivedFile {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString fileName MEMBER fileName CONSTANT)
    Q_PROPERTY(QString path MEMBER path CONSTANT)
    Q_PROPERTY(qint64 bytes MEMBER bytes CONSTANT)
    Q_PROPERTY(QDateTime receivedAt READ receivedAtTime CONSTANT)
    Q_PROPERTY(QString peerName MEMBER peerName CONSTANT)
    Q_PROPERTY(QString folder MEMBER folder CONSTANT)
    Q_PROPERTY(QString batch MEMBER batch CONSTANT)

public:
    QString id;
    QString fileName;
    QString path;
    qint64 bytes = 0;
    Timestamp receivedAt;
    QString peerName;
    // For a file received as part of a folder: its folder relative to the receive folder,
    // as stored (e.g. "旅行-1/2024"), and the id of the send it came with. Both empty for
    // a loose file; stored only when set, so older histories read unchanged.
    QString folder = {};
    QString batch = {};

    Json toJson() const;
    // The six base members are required with their types, "folder" and "batch" are
    // optional strings; throws FormatError or TypeError.
    static ReceivedFile fromJson(const Json &object);

    QDateTime receivedAtTime() const { return receivedAt.toDateTime(); }

    bool operator==(const ReceivedFile &) const = default;
};

} // namespace ferlox

Q_DECLARE_METATYPE(ferlox::ReceivedFile)
