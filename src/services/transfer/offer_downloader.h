#pragma once

#include "models/nearby_device.h"
#include "models/pull_offer.h"
#include "models/transfer_task.h"
#include "services/transfer/transfer_receiver.h"
#include "support/json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace ferlox {

class DiagnosticLogService;
class EncryptionService;
class RecoverableError;
class TaskBoard;
namespace net {
class HttpClient;
}

// The downloading side of pull offers: asks peers for the offers they publish for this
// device and downloads an accepted one into the receive folder (through the receiver's
// transfer keys and working files), then confirms or rejects it to the publisher. Its
// receiving tasks live on the shared task board.
class OfferDownloader : public QObject {
    Q_OBJECT

public:
    // Bounds on what peers' offer lists make this device hold: far more than anyone decides
    // on one by one, and small enough that the lists and their rows stay a few MiB.
    static constexpr qsizetype kMaxOffersPerDevice = 500;
    static constexpr qsizetype kMaxOffers = 2000;
    // One offer poll waits no longer than this for all devices together: a silent or slow
    // host never delays the offers of the others.
    static constexpr std::chrono::milliseconds kPollDeadline{5000};

    // One poll's offers: newest first, at most kMaxOffers, at most kMaxOffersPerDevice of
    // each device (the first it lists).
    struct OfferListing {
        QList<PullOffer> offers;
        QSet<QString> lateDevices; // ids of the devices that had not answered by the deadline
        qsizetype ignored = 0;     // offers left out by the bounds
    };

    // This device's public key, as sent with every chunk request.
    using OwnKey = std::function<QString()>;

    OfferDownloader(TaskBoard &board, TransferReceiver &receiver, EncryptionService &encryption, OwnKey ownKey,
                    QObject *parent = nullptr);

    // Asks all devices at once. A device that has not answered by the deadline keeps its
    // offers of `previous`; one that answers with a failure or anything but a list
    // contributes nothing. Offers left out by the bounds are logged once per poll.
    QCoro::Task<OfferListing> pollPullOffers(QList<NearbyDevice> devices, QList<PullOffer> previous = {},
                                             std::chrono::milliseconds deadline = kPollDeadline);
    // The offers that the given devices publish for this device, newest first (the same
    // bounds), with no overall deadline beyond each request's own limits.
    QCoro::Task<QList<PullOffer>> listPullOffers(QList<NearbyDevice> devices);
    // The receiving task of the download of that offer in this run, if one was started.
    std::optional<TransferTask> pullDownloadTask(const QString &offerId) const;
    // Downloads the offered file into the receive folder (resuming from an earlier
    // attempt's partial file) and confirms it to the publisher. Completes when the download
    // has ended; its outcome is in its receiving task. Throws TransferError only when the
    // publishing device has no public key.
    QCoro::Task<> acceptPullOffer(PullOffer offer);
    // Tells the publisher that the offer is rejected; never fails.
    QCoro::Task<> rejectPullOffer(PullOffer offer);

private:
    // One device's answer to GET /offers; `late` when the request was cut by the poll's
    // deadline (cut is set before the client is closed).
    struct FetchedOffers {
        QList<PullOffer> offers;
        qsizetype ignored = 0;
        bool late = false;
    };
    static QCoro::Task<FetchedOffers> _fetchPullOffers(NearbyDevice device, net::HttpClient &client,
                                                       const bool &cut);
    // One accepted offer being downloaded: the name it is saved under, the transfer key of
    // its receiving task, that task as the download began, and the folder and send it
    // belongs to (no value when the offer's folder breaks a bound).
    struct Download {
        NearbyDevice device;
        QString offerId;
        QString name;
        qint64 size = 0;
        QString key;
        TransferTask base;
        std::optional<TransferReceiver::FolderPlace> place;
    };
    QCoro::Task<> _downloadOffer(PullOffer offer);
    // Publishes the receiving task, connecting.
    Download _startDownload(const PullOffer &offer);
    // Receives the whole file, places it and confirms it to the publisher.
    QCoro::Task<> _receiveOffer(Download download, net::HttpClient &client);
    // Fetches, opens and appends chunks from where the working file ends; the length
    // received, or no value when the downloader is gone.
    QCoro::Task<std::optional<qint64>> _fetchChunks(Download download, net::HttpClient &client, QString partPath);
    QCoro::Task<> _finishDownload(Download download, net::HttpClient &client, QString finalPath, qint64 received);
    void _failDownload(const Download &download, const RecoverableError &error);
    static QCoro::Task<> _completeOffer(net::HttpClient &client, QString offerId, NearbyDevice device,
                                        bool rejected = false);
    void _storeTask(const TransferTask &task);

    TaskBoard &_board;
    TransferReceiver &_receiver;
    EncryptionService &_encryption;
    DiagnosticLogService &_logService;
    OwnKey _ownKey;
    QSet<QString> _activeDownloads; // offer ids being downloaded
};

} // namespace ferlox
