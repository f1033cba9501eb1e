#pragma once

#include "models/nearby_device.h"
#include "models/transfer_task.h"
#include "net/http_message.h"
#include "support/timestamp.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace ferlox {

class DiagnosticLogService;
class EncryptionService;
class TaskBoard;

// The publishing side of pull offers: files this device offers to one peer each, and the
// routes through which that peer lists, downloads (in sealed chunks) and confirms or
// rejects them. The offering task on the task board follows what the peer does.
class OfferPublisher : public QObject {
    Q_OBJECT

public:
    // A file this device offers to one peer for download. Its id is the sending task's id.
    struct PublishedOffer {
        QString id;
        QString name;
        qint64 size = 0;
        QString filePath;
        Timestamp createdAt;
        QString peerHost; // only requests from this address see the offer
        // For a file of a folder send: its folder and its send action's id, as the `path`
        // and `batch` parameters of the upload routes; listed as "folder" and "batch" (older
        // downloaders ignore them).
        QString folder = {};
        QString batch = {};
    };

    // What an offered file that is gone from its place is answered with.
    static constexpr int kGoneStatus = 410;
    static constexpr auto kGoneMessage = "offered file is no longer available";

    // This device's public key, as listed with every offer.
    using OwnKey = std::function<QString()>;

    OfferPublisher(TaskBoard &board, EncryptionService &encryption, OwnKey ownKey, QObject *parent = nullptr);

    // Offers filePath, the file of the sending task, to device: the task waits, queued,
    // with the note as its progress note, until the peer downloads or rejects the file.
    void publish(const QString &filePath, const TransferTask &task, const NearbyDevice &device, const QString &note);
    // The offers this device publishes, by id.
    QHash<QString, PublishedOffer> offers() const { return _offers; }

    // GET /offers, GET /offer-chunk, POST /offer-complete.
    QCoro::Task<net::HttpResponse> handleOffers(net::HttpRequest &request);
    QCoro::Task<net::HttpResponse> handleOfferChunk(net::HttpRequest &request);
    QCoro::Task<net::HttpResponse> handleOfferComplete(net::HttpRequest &request);

private:
    // The offer with that id as the requester may see it: none for another address.
    const PublishedOffer *_offerFor(const std::optional<QString> &id, const net::HttpRequest &request) const;

    TaskBoard &_board;
    EncryptionService &_encryption;
    DiagnosticLogService &_log;
    OwnKey _ownKey;
    QHash<QString, PublishedOffer> _offers; // offer id -> offer
    QList<QString> _offerOrder;             // ids of _offers in the order they were first published
};

} // namespace ferlox
