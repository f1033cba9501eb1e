#pragma once

#include "models/nearby_device.h"
#include "models/pull_offer.h"
#include "models/received_file.h"
#include "models/transfer_task.h"
#include "net/http_message.h"
#include "net/http_server.h"
#include "services/transfer/chunk_buffer_pool.h"
#include "services/transfer/offer_downloader.h"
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
// and the offer routes to OfferPublisher, and forwards sending to TransferSender and the
// downloads of peers' offers to OfferDownloader.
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

    // Stops listening (the port is free again) and keeps the run's tasks; resumeListening
    // listens on the same port again (throws SocketError when it is taken meanwhile). Both do
    // nothing before start has completed and after stop.
    void pauseListening();
    void resumeListening();
    bool isListening() const { return _server != nullptr; }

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
    QCoro::Task<> sendFile(QString filePath, NearbyDevice device, std::optional<QString> existingTaskId = std::nullopt,
                           FilePlace place = {})
    {
        return _sender.sendFile(std::move(filePath), std::move(device), std::move(existingTaskId), std::move(place));
    }
    void prepareNextFile(QString filePath, QString taskId, FilePlace place = {})
    {
        _sender.prepareNextFile(std::move(filePath), std::move(taskId), std::move(place));
    }
    QCoro::Task<> pause(QString taskId) { return _sender.pause(std::move(taskId)); }
    QCoro::Task<> resume(QString taskId) { return _sender.resume(std::move(taskId)); }
    QCoro::Task<> cancel(QString taskId) { return _sender.cancel(std::move(taskId)); }
    QCoro::Task<> pauseBatch(QString batch, QStringList taskIds)
    {
        return _sender.pauseBatch(std::move(batch), std::move(taskIds));
    }
    QCoro::Task<> resumeBatch(QString batch, QStringList taskIds)
    {
        return _sender.resumeBatch(std::move(batch), std::move(taskIds));
    }
    QCoro::Task<> cancelBatch(QString batch, QStringList taskIds)
    {
        return _sender.cancelBatch(std::move(batch), std::move(taskIds));
    }
    QCoro::Task<bool> batchMayGoOn(QString batch) { return _sender.batchMayGoOn(std::move(batch)); }
    void endBatch(const QString &batch) { _sender.endBatch(batch); }

private:
    // This device's public key as peers see it.
    QString _ownPublicKey();
    QCoro::Task<net::HttpResponse> _handleRequest(net::HttpRequest &request);
    net::HttpResponse _handleHealth();
    // Listens on port (0: a free one) for IPv4 and, where asked, IPv6; _port is the bound one.
    void _listen(quint16 port);
    // The receive folder's path, nothing created.
    QString _receiveDirectoryPath() const;
    // Lets go of what belonged to tasks taken out of the board.
    void _forgetTasks(const QStringList &ids);

    quint16 _port;
    Options _options;
    std::pair<QString, net::HttpServer::Handler> _prefixRoute; // the browser session's routes
    TaskBoard _board; // every task of the run, and the publishing of their snapshots
    OfferPublisher _publisher;
    TransferSender _sender;
    TransferReceiver _receiver;
    OfferDownloader _downloader;
    std::unique_ptr<net::HttpServer> _server;  // its listeners are the receiver's sockets
    std::optional<QString> _publicKey;
    EncryptionService *_encryptionService;
    DiagnosticLogService &_logService;
    bool _closed = false;

public:
    // Pull offers: the publishing side is OfferPublisher, the downloading side
    // OfferDownloader; see there.
    static constexpr int kOfferGoneStatus = OfferPublisher::kGoneStatus;
    static constexpr auto kOfferGoneMessage = OfferPublisher::kGoneMessage;
    static constexpr qsizetype kMaxOffersPerDevice = OfferDownloader::kMaxOffersPerDevice;
    static constexpr qsizetype kMaxOffers = OfferDownloader::kMaxOffers;
    static constexpr std::chrono::milliseconds kOfferPollDeadline = OfferDownloader::kPollDeadline;
    using OfferListing = OfferDownloader::OfferListing;

    QCoro::Task<OfferListing> pollPullOffers(QList<NearbyDevice> devices, QList<PullOffer> previous = {},
                                             std::chrono::milliseconds deadline = kOfferPollDeadline)
    {
        return _downloader.pollPullOffers(std::move(devices), std::move(previous), deadline);
    }
    QCoro::Task<QList<PullOffer>> listPullOffers(QList<NearbyDevice> devices)
    {
        return _downloader.listPullOffers(std::move(devices));
    }
    std::optional<TransferTask> pullDownloadTask(const QString &offerId) const
    {
        return _downloader.pullDownloadTask(offerId);
    }
    QCoro::Task<> acceptPullOffer(PullOffer offer) { return _downloader.acceptPullOffer(std::move(offer)); }
    QCoro::Task<> rejectPullOffer(PullOffer offer) { return _downloader.rejectPullOffer(std::move(offer)); }
};

} // namespace ferlox
