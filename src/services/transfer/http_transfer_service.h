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
#include "services/transfer/transfer_sender.h"
#include "services/transfer/transfer_service.h"
#include "support/json.h"

#include <QFuture>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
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

// The last bytes of a received file, not yet in its partial file (none when data is null;
// a length of 0 still makes the partial file); keep owns them.
struct UnwrittenTail {
    const char *data = nullptr;
    qint64 length = 0;
    std::shared_ptr<void> keep;
};

// The transfer service as the controller and the command line use it: it owns the task
// board, the HTTP receiver and its routes (health and resumable uploads here; the offer
// routes in OfferPublisher) and the downloads of peers' offers, and forwards sending to
// TransferSender.
class HttpTransferService : public TransferService {
    Q_OBJECT

public:
    static constexpr quint16 kDefaultPort = protocol::kTransferPort;
    static constexpr qsizetype kChunkSize = protocol::kChunkSize;
    // One /upload-chunk body (protocol::kMaxChunkBodyBytes); a larger body is refused with
    // 413 before it is read.
    static constexpr qsizetype kMaxChunkBodyBytes = protocol::kMaxChunkBodyBytes;
    // Body bytes written to the partial file at a time by /upload.
    static constexpr qsizetype kUploadPiece = 1024 * 1024;
    // Memory for bodies being received. All requests together hold at most the budget
    // (four of the largest chunk bodies), one peer at most half of it, so that a peer that
    // fills many connections with bodies never takes the memory another sender needs;
    // a request without room waits briefly, then gets 503 and nothing is written. Two
    // buffers of this system's chunk size are kept for the next chunks; others are freed.
    static constexpr ChunkBufferPool::Limits kChunkBufferLimits{
        .budget = 4 * kMaxChunkBodyBytes,
        .perPeer = 2 * kMaxChunkBodyBytes,
        .keptBuffers = 2,
        .keptCapacity = kChunkSize + 64 * 1024,
        .wait = std::chrono::milliseconds(2000),
    };
    static constexpr auto kReceiverBusyMessage = "receiver busy, try again shortly";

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
    bool isReceiveKeyBusy(const QString &key) const { return _busyKeys->contains(key); }

    struct ReceivePaths {
        QString partPath;
        QString finalPath;
    };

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
    // A transfer key with a request in progress; released when the request ends, even
    // after the service is gone.
    class KeyClaim;

    QCoro::Task<net::HttpResponse> _handleRequest(net::HttpRequest &request);
    net::HttpResponse _handleHealth();
    QCoro::Task<net::HttpResponse> _handleUploadStatus(net::HttpRequest &request);
    QCoro::Task<net::HttpResponse> _handleChunkUpload(net::HttpRequest &request);
    QCoro::Task<net::HttpResponse> _handlePlainUpload(net::HttpRequest &request);
    // What an upload names in its query: the cleaned transfer key and file name, the size
    // (the body's length when absent) and the offset.
    struct UploadQuery {
        QString key;
        QString name;
        qint64 size = 0;
        qint64 offset = 0;
    };
    static UploadQuery _uploadQuery(const net::HttpRequest &request);
    // An upload at or past the total of a transfer whose file is already in place needs no
    // bytes: the task is stored completed and true returned.
    bool _completedAlready(const TransferTask &base, qint64 offset, const ReceivePaths &paths);

    // The receive folder, created with missing parents when absent.
    QString _receiveDirectory();
    // The receive folder's path, nothing created.
    QString _receiveDirectoryPath() const;
    // Removes, on _pathWork, the side files of the receive folder whose transfers are over
    // (working_files::removeSettledSideFiles): at start and then once a day. Without it
    // every received file left its side file behind for good.
    void _removeSettledSideFiles();
    static constexpr std::chrono::hours kSideFileCleanupInterval{24};
    QTimer _sideFileCleanupTimer;
    // The working and final paths of a transfer key, the final name reserved in the side
    // file when there is none yet; the file work runs on _pathWork.
    QCoro::Task<ReceivePaths> _resumableReceivePaths(QString folder, QString cleanedName, QString key);
    // That file work. It touches no state of the service, so it may run on any thread.
    static ReceivePaths _reserveReceivePaths(const QString &folder, const QString &cleanedName, const QString &key);
    // Moves the partial file into place and completes with the path it now has: the
    // reserved path, or a fresh one when something other than this key's earlier result
    // stands there. The file work runs on _pathWork, and appends last first.
    QCoro::Task<QString> _finalizePartialFile(QString finalPath, QString partPath, QString folder, QString key,
                                              UnwrittenTail last = {});
    // The last steps every received file shares: moved into place and recorded in the
    // history (a history that cannot be saved does not fail the file). Completes with the
    // path the file now has; entry's path is filled in.
    QCoro::Task<QString> _placeReceivedFile(ReceivePaths paths, QString folder, QString key, ReceivedFile entry,
                                            UnwrittenTail last = {});
    // Completion of an upload route: the file placed, the task completed, the media copy
    // started.
    QCoro::Task<> _completeUpload(TransferTask base, ReceivePaths paths, QString folder, QString key, QString name,
                                  QString peer, qint64 length, UnwrittenTail last = {});
    // Completes with no text when the media copy worked or was not needed, else the
    // failure's text.
    QCoro::Task<std::optional<QString>> _saveMediaCopy(QString path);

    TransferTask _newReceivingTask(const QString &id, const QString &peer, const QString &fileName,
                                   qint64 size) const;
    void _storeTask(const TransferTask &task) { _board.store(task); }
    // Lets go of what belonged to tasks taken out of the board: a later request for one
    // of their transfer keys starts a new task.
    void _forgetTasks(const QStringList &ids);
    // The length the partial file must have for a chunk at offset, when offset is not it:
    // the length after a pending append of the key (waited for when it differs).
    QCoro::Task<std::optional<qint64>> _offsetMismatch(QString key, QString partPath, qint64 offset);
    // A chunk read and opened (its clear bytes at plainStart in the lease's buffer): checked
    // against the partial file, appended, and the file completed when it is whole.
    QCoro::Task<net::HttpResponse> _acceptChunk(TransferTask base, ReceivePaths paths, QString folder, QString key,
                                                QString name, QString peer, qint64 offset,
                                                std::shared_ptr<ChunkBufferPool::Lease> lease,
                                                qsizetype plainStart, qint64 plainLength);

    // Identity of a file this service completed, so that only that file is ever replaced.
    struct FileIdentity {
        QString path;
        quint64 device = 0;
        quint64 inode = 0;
    };
    static std::optional<FileIdentity> _identityOf(const QString &path);
    // The file work of _finalizePartialFile, on any thread: earlier is the key's own earlier
    // result, the one file it may replace. Gives the file in its place.
    static FileIdentity _movePartialIntoPlace(const QString &finalPath, const QString &partPath, const QString &folder,
                                              const QString &key, const std::optional<FileIdentity> &earlier);

    quint16 _port;
    Options _options;
    std::pair<QString, net::HttpServer::Handler> _prefixRoute; // the browser session's routes
    TaskBoard _board; // every task of the run, and the publishing of their snapshots
    OfferPublisher _publisher;
    TransferSender _sender;
    QHash<QString, QString> _receiveTaskIds;   // transfer key -> task id
    QHash<QString, FileIdentity> _completedFiles; // transfer key -> its result this run
    // Side file path -> the final path it records, as this run last read or wrote it: while
    // the side file stands, the later requests of a transfer (its chunks, the sender's
    // confirming status) take the reserved name from here instead of a trip to _pathWork.
    QHash<QString, QString> _reservedNames;
    // Transfer keys come from peers: past this many the remembered names are forgotten
    // (they are read from the side files again), so a flood of keys cannot grow them.
    static constexpr qsizetype kMaxReservedNames = 4096;
    void _rememberReservedName(const QString &sidePath, const QString &finalPath);
    std::shared_ptr<QSet<QString>> _busyKeys = std::make_shared<QSet<QString>>();
    // An accepted chunk still being written: done finishes once the bytes are in and the
    // key is free again; endLength is the partial file's length then.
    struct PendingAppend {
        std::shared_ptr<QPromise<void>> promise;
        QFuture<void> done;
        qint64 endLength = 0;
    };
    // Appends of accepted chunks still being written, by transfer key: the next chunk of the
    // key waits for its predecessor before it looks at the partial file.
    QHash<QString, PendingAppend> _pendingAppends;
    // Writes an accepted chunk while the sender already sends the next one; holds the key
    // and the chunk's buffer until the bytes are in the partial file.
    QCoro::Task<> _finishAppend(QString key, QString taskId, QString peer, QString name,
                                QFuture<QString> append, std::shared_ptr<KeyClaim> claim,
                                std::shared_ptr<ChunkBufferPool::Lease> lease,
                                std::shared_ptr<QPromise<void>> done);
    std::shared_ptr<ChunkBufferPool> _chunkBuffers;
    std::unique_ptr<net::HttpServer> _server;  // its listeners are the receiver's sockets
    std::optional<QString> _publicKey;
    EncryptionService *_encryptionService;
    DiagnosticLogService &_logService;
    QPointer<ReceivedHistoryService> _historyService;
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

    // One thread for the receiver's small file work (side files, moving files into place),
    // off the event loop: one after another, so two requests never reserve names side by
    // side, and never queued behind the chunk work of the shared pool. Declared last, so
    // it is gone (its work done) before anything else of the service.
    QThreadPool _pathWork;
};

} // namespace ferlox
