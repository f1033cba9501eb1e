#pragma once

#include "models/nearby_device.h"
#include "models/pull_offer.h"
#include "models/received_file.h"
#include "models/transfer_task.h"
#include "net/http_message.h"
#include "net/http_server.h"
#include "services/transfer/chunk_buffer_pool.h"
#include "services/transfer/offer_publisher.h"
#include "services/transfer/task_board.h"
#include "services/transfer/transfer_log.h"
#include "services/transfer/transfer_protocol.h"
#include "services/transfer/transfer_receiver.h"
#include "services/transfer/transfer_sender.h"
#include "services/transfer/transfer_service.h"
#include "support/json.h"

#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ferlox {

namespace net {
class HttpClient;
}

class EncryptionService;
class DiagnosticLogService;
class ReceivedHistoryService;
namespace net {
class HttpClient;
}

// The transfer service as the controller and the command line use it: it owns the task
// board and the HTTP server, answers /health, hands the upload routes to TransferReceiver
// and the offer routes to OfferPublisher, downloads peers' offers and forwards sending to
// TransferSender.
class HttpTransferService : public TransferService {
    Q_OBJECT

public:
    static constexpr quint16 kDefaultPort = protocol::kTransferPort;
    static constexpr qsizetype kChunkSize = protocol::kChunkSize;
    // One /upload-chunk body (protocol::kMaxChunkBodyBytes); a larger body is refused with
    // 413 before it is read.
    static constexpr qsizetype kMaxChunkBodyBytes = TransferReceiver::kMaxChunkBodyBytes;
    static constexpr qsizetype kUploadPiece = TransferReceiver::kUploadPiece;
    static constexpr ChunkBufferPool::Limits kChunkBufferLimits = TransferReceiver::kChunkBufferLimits;
    static constexpr auto kReceiverBusyMessage = TransferReceiver::kBusyMessage;

    // Where received files go; asked on every request. The default asks
    // ReceiveDirectoryService, so a changed setting applies from the next request on.
    using ReceiveDirectoryProvider = std::function<QString()>;

    struct Options {
        quint16 port = kDefaultPort;    // 0: a free port chosen by the system
        ReceiveDirectoryProvider receiveDirectory; // empty: ReceiveDirectoryService
        net::HttpServerLimits serverLimits;
        bool listenIpv6 = true;         // the second, IPv6-only listener
        EncryptionService *encryption = nullptr; // null: the process-wide instance
        ChunkBufferPool::Limits chunkBuffers = kChunkBufferLimits;
    };

    explicit HttpTransferService(ReceivedHistoryService &history);
    HttpTransferService(ReceivedHistoryService &history, Options options, QObject *parent = nullptr);
    ~HttpTransferService() override;

    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;

    // The receiver's port: the one given, or the bound one once start has completed.
    quint16 port() const { return _port; }
    // Replaces where received files go from the next request on (for example a folder
    // given for one run only, without touching the stored setting).
    void setReceiveDirectoryProvider(ReceiveDirectoryProvider provider);
    // Requests whose path starts with prefix go to handler instead of the route table (the
    // browser path under /w/); the handler may hand a request on with routeRequest.
    void setPrefixRoute(QString prefix, net::HttpServer::Handler handler)
    {
        _prefixRoute = {std::move(prefix), std::move(handler)};
    }
    QCoro::Task<net::HttpResponse> routeRequest(net::HttpRequest &request) { return _handleRequest(request); }
    // The receive folder's path as the next request would use it, nothing created.
    QString receiveDirectoryPath() const { return _receiveDirectoryPath(); }
    // Every task of the run, newest first (what the next snapshot would hold).
    QList<TransferTask> taskSnapshot() const;
    // One task of the run by id, without making a snapshot of all of them.
    std::optional<TransferTask> task(const QString &id) const;
    // Takes the completed tasks out of the task list and publishes it; failed and canceled
    // tasks stay for retry.
    void clearCompletedTasks();
    // Whether a request or an append is writing the partial file of the transfer key now
    // (its working files must then be left alone).
    bool isReceiveKeyBusy(const QString &key) const { return _receiver.isKeyBusy(key); }

    using ReceivePaths = TransferReceiver::ReceivePaths;

    // A file this device offers to one peer for download. Its id is the sending task's id.
    using PublishedOffer = OfferPublisher::PublishedOffer;

    // The offers this device publishes, by id (what the offer routes serve).
    QHash<QString, PublishedOffer> publishedOffers() const { return _publisher.offers(); }

    // Sending (TransferSender): see there.
    QCoro::Task<> sendFiles(QStringList files, NearbyDevice device)
    {
        return _sender.sendFiles(std::move(files), std::move(device));
    }
    QCoro::Task<> sendFile(QString filePath, NearbyDevice device, std::optional<QString> existingTaskId = std::nullopt)
    {
        return _sender.sendFile(std::move(filePath), std::move(device), std::move(existingTaskId));
    }
    void prepareNextFile(QString filePath, QString taskId)
    {
        _sender.prepareNextFile(std::move(filePath), std::move(taskId));
    }
    QCoro::Task<> pause(QString taskId) { return _sender.pause(std::move(taskId)); }
    QCoro::Task<> resume(QString taskId) { return _sender.resume(std::move(taskId)); }
    QCoro::Task<> cancel(QString taskId) { return _sender.cancel(std::move(taskId)); }

private:
    // This device's public key as peers see it.
    QString _ownPublicKey();
    QCoro::Task<net::HttpResponse> _handleRequest(net::HttpRequest &request);
    net::HttpResponse _handleHealth();
    // The receive folder's path, nothing created.
    QString _receiveDirectoryPath() const;
    // Lets go of what belonged to tasks taken out of the board.
    void _forgetTasks(const QStringList &ids);
    void _storeTask(const TransferTask &task) { _board.store(task); }

    quint16 _port;
    Options _options;
    std::pair<QString, net::HttpServer::Handler> _prefixRoute; // the browser session's routes
    TaskBoard _board; // every task of the run, and the publishing of their snapshots
    OfferPublisher _publisher;
    TransferSender _sender;
    TransferReceiver _receiver;
    std::unique_ptr<net::HttpServer> _server;  // its listeners are the receiver's sockets
    std::optional<QString> _publicKey;
    EncryptionService *_encryptionService;
    DiagnosticLogService &_logService;
    bool _closed = false;

public:
    // Pull offers: the publishing side is OfferPublisher; the downloading side is
    // http_transfer_offers.cpp.
    // What an offered file that is gone from its place is answered with.
    static constexpr int kOfferGoneStatus = OfferPublisher::kGoneStatus;
    static constexpr auto kOfferGoneMessage = OfferPublisher::kGoneMessage;

    // Bounds on what peers' offer lists make this device hold: far more than anyone decides
    // on one by one, and small enough that the lists and their rows stay a few MiB.
    static constexpr qsizetype kMaxOffersPerDevice = 500;
    static constexpr qsizetype kMaxOffers = 2000;
    // One offer poll waits no longer than this for all devices together: a silent or slow
    // host never delays the offers of the others.
    static constexpr std::chrono::milliseconds kOfferPollDeadline{5000};

    // One poll's offers: newest first, at most kMaxOffers, at most kMaxOffersPerDevice of
    // each device (the first it lists).
    struct OfferListing {
        QList<PullOffer> offers;
        QSet<QString> lateDevices; // ids of the devices that had not answered by the deadline
        qsizetype ignored = 0;     // offers left out by the bounds
    };
    // Asks all devices at once. A device that has not answered by the deadline keeps its
    // offers of `previous`; one that answers with a failure or anything but a list
    // contributes nothing. Offers left out by the bounds are logged once per poll.
    QCoro::Task<OfferListing> pollPullOffers(QList<NearbyDevice> devices, QList<PullOffer> previous = {},
                                             std::chrono::milliseconds deadline = kOfferPollDeadline);
    // The offers that the given devices publish for this device, newest first (the same
    // bounds). A device that does not answer, or answers with anything but a list,
    // contributes nothing; no overall deadline beyond each request's own limits.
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
    // fields: the offer's "id", "name", "size" and "createdAt" as a JSON object.
    QCoro::Task<> _downloadOffer(NearbyDevice device, Json fields);
    QCoro::Task<> _completeOffer(net::HttpClient &client, QString offerId, NearbyDevice device,
                                 bool rejected = false);

    QSet<QString> _activeDownloads;   // offer ids being downloaded
};

} // namespace ferlox
