#pragma once

#include "models/received_file.h"
#include "models/transfer_task.h"
#include "net/http_message.h"
#include "services/transfer/chunk_buffer_pool.h"
#include "services/transfer/transfer_protocol.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QObject>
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

class DiagnosticLogService;
class EncryptionService;
class ReceivedHistoryService;
class TaskBoard;

// The last bytes of a received file, not yet in its partial file (none when data is null;
// a length of 0 still makes the partial file); keep owns them.
struct UnwrittenTail {
    const char *data = nullptr;
    qint64 length = 0;
    std::shared_ptr<void> keep;
};

// The receiving side of direct transfers: the upload routes (/upload-status, /upload-chunk,
// /upload), the partial and side files of transfer keys in the receive folder, the keys
// being written, and the placing of a received file. Pull downloads write their files
// through the same keys and paths. Its tasks live on the shared task board.
class TransferReceiver : public QObject {
    Q_OBJECT

public:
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
    static constexpr auto kBusyMessage = "receiver busy, try again shortly";

    // The receive folder's path, nothing created; asked on every request.
    using FolderPath = std::function<QString()>;

    struct ReceivePaths {
        QString partPath;
        QString finalPath;
    };

    // Where a file of a folder send goes: the folder its sender named (cleaned segments,
    // the first its top folder), the send it belongs to and the peer that sent it. Empty
    // segments: a loose file, stored directly in the receive folder.
    struct FolderPlace {
        QStringList segments;
        QString batch;
        QString peer;
    };

    // A transfer key with a request or download in progress; released when it ends, even
    // after the receiver is gone.
    class KeyClaim;

    TransferReceiver(TaskBoard &board, EncryptionService &encryption, ReceivedHistoryService &history,
                     FolderPath folderPath, ChunkBufferPool::Limits chunkBuffers = kChunkBufferLimits,
                     QObject *parent = nullptr);
    ~TransferReceiver() override;

    // GET /upload-status, POST /upload-chunk, POST /upload.
    QCoro::Task<net::HttpResponse> handleUploadStatus(net::HttpRequest &request);
    QCoro::Task<net::HttpResponse> handleChunkUpload(net::HttpRequest &request);
    QCoro::Task<net::HttpResponse> handlePlainUpload(net::HttpRequest &request);

    // Removes the side files of finished transfers now and then once a day, until stopped.
    void startSideFileCleanup();
    void stopSideFileCleanup();

    // Whether a request or an append is writing the partial file of the transfer key now
    // (its working files must then be left alone).
    bool isKeyBusy(const QString &key) const { return _busyKeys->contains(key); }
    // Claims the key for a writer; none when another writer holds it.
    std::unique_ptr<KeyClaim> claimKey(const QString &key);
    // The id of the receiving task of the transfer key, made and remembered when there is
    // none yet.
    QString taskIdFor(const QString &key);
    // The id of the receiving task of the transfer key, empty when there is none.
    QString knownTaskId(const QString &key) const { return _receiveTaskIds.value(key); }
    // Lets go of what belonged to tasks taken out of the board: a later request for one
    // of their transfer keys starts a new task.
    void forget(const QStringList &taskIds);

    // The receive folder, created with missing parents when absent.
    QString receiveDirectory();
    // The working and final paths of a transfer key, the final name reserved in the side
    // file when there is none yet; the file work runs on _pathWork.
    // A file of a folder send is reserved in its folder, below the top folder chosen once
    // for its send (see _chooseTopFolder).
    QCoro::Task<ReceivePaths> resumableReceivePaths(QString folder, QString cleanedName, QString key,
                                                    FolderPlace place = {});
    // The last steps every received file shares: moved into place and recorded in the
    // history (a history that cannot be saved does not fail the file). Completes with the
    // path the file now has; entry's path is filled in.
    QCoro::Task<QString> placeReceivedFile(ReceivePaths paths, QString folder, QString key, ReceivedFile entry,
                                           UnwrittenTail last = {});
    // Completes with no text when the media copy worked or was not needed, else the
    // failure's text.
    static QCoro::Task<std::optional<QString>> saveMediaCopy(QString path);
    static TransferTask newReceivingTask(const QString &id, const QString &peer, const QString &fileName,
                                         qint64 size);
    // The task of a file placed at paths.finalPath, with the folder it lies in below the
    // receive folder and its batch (unchanged for a loose file).
    static TransferTask taskInFolder(TransferTask task, const QString &folder, const ReceivePaths &paths,
                                     const QString &batch);
    // The history entry of the task's file, received now from peer with length bytes (its
    // folder and batch as the task names them).
    static ReceivedFile receivedEntry(const TransferTask &task, const QString &name, qint64 length,
                                      const QString &peer);

private:
    // What an upload names in its query: the cleaned transfer key and file name, the size
    // (the body's length when absent) and the offset.
    // The folder (no value when it breaks a bound) and the batch come from the optional
    // `path` and `batch` parameters.
    struct UploadQuery {
        QString key;
        QString name;
        qint64 size = 0;
        qint64 offset = 0;
        std::optional<QStringList> folder;
        QString batch;
    };
    static UploadQuery _uploadQuery(const net::HttpRequest &request);
    // Where an upload's file goes: the receive folder, the key's paths, and its task told
    // the folder and batch it belongs to.
    struct UploadTarget {
        QString folder;
        ReceivePaths paths;
        TransferTask base;
    };
    // Throws HttpError 400 for a folder that breaks a bound.
    QCoro::Task<UploadTarget> _uploadTarget(UploadQuery query, QString peer, TransferTask base);
    // A sealed or plain chunk's body read (its memory from the budget) and handed on to
    // _acceptChunk; 503 when the budget has no room.
    QCoro::Task<net::HttpResponse> _receiveChunkBody(net::HttpRequest &request, UploadTarget target,
                                                     UploadQuery query, QString peer);
    // The body of a plain upload, written to the partial file as it arrives (never held
    // whole), after the current bytes.
    struct BodyWritten {
        qint64 bytes = 0;
        bool connectionLost = false;
    };
    QCoro::Task<BodyWritten> _writeBodyToPart(net::HttpRequest &request, QString partPath, QByteArray &buffer,
                                              TransferTask base, qint64 current);
    // An upload at or past the total of a transfer whose file is already in place needs no
    // bytes: the task is stored completed and true returned.
    bool _completedAlready(const TransferTask &base, qint64 offset, const ReceivePaths &paths);

    // Removes, on _pathWork, the side files of the receive folder whose transfers are over
    // (working_files::removeSettledSideFiles): at start and then once a day. Without it
    // every received file left its side file behind for good.
    void _removeSettledSideFiles();
    static constexpr std::chrono::hours kSideFileCleanupInterval{24};
    QTimer _sideFileCleanupTimer;
    // The file work of resumableReceivePaths. It touches no state of the receiver, so it
    // may run on any thread.
    static ReceivePaths _reserveReceivePaths(const QString &folder, const QString &cleanedName, const QString &key,
                                             const FolderPlace &place);
    // A free path for a file of a folder send, its folders made below the top folder.
    static QString _reserveInFolder(const QString &folder, const QString &cleanedName, const FolderPlace &place);
    // The top folder of a folder send in the receive folder: chosen (and made) once per
    // peer, batch and top folder, as the folder itself or, when something stands there,
    // the first free of "name-1", "name-2", …, and kept in a record beside the side files
    // (".folder-<hash>.meta"), so that every file of the send and every resume, after a
    // restart of either side, goes into the same folder and a later send never into it.
    static QString _chooseTopFolder(const QString &folder, int root, const FolderPlace &place);
    // Moves the partial file into place and completes with the path it now has: the
    // reserved path, or a fresh one when something other than this key's earlier result
    // stands there. The file work runs on _pathWork, and appends last first.
    QCoro::Task<QString> _finalizePartialFile(QString finalPath, QString partPath, QString folder, QString key,
                                              UnwrittenTail last = {});
    // Completion of an upload route: the file placed, the task completed, the media copy
    // started.
    QCoro::Task<> _completeUpload(TransferTask base, ReceivePaths paths, QString folder, QString key, QString name,
                                  QString peer, qint64 length, UnwrittenTail last = {});

    void _storeTask(const TransferTask &task);
    // The length the partial file must have for a chunk at offset, when offset is not it:
    // the length after a pending append of the key (waited for when it differs).
    QCoro::Task<std::optional<qint64>> _offsetMismatch(QString key, QString partPath, qint64 offset);
    // A chunk read and opened (its clear bytes at plainStart in the lease's buffer): checked
    // against the partial file, appended, and the file completed when it is whole.
    QCoro::Task<net::HttpResponse> _acceptChunk(TransferTask base, ReceivePaths paths, QString folder, QString key,
                                                QString name, QString peer, qint64 offset,
                                                std::shared_ptr<ChunkBufferPool::Lease> lease,
                                                qsizetype plainStart, qint64 plainLength);

    // Identity of a file this receiver completed, so that only that file is ever replaced.
    struct FileIdentity {
        QString path;
        quint64 device = 0;
        quint64 inode = 0;
    };
    // The identity of what stands at name in the folder dirFd (path names it).
    static std::optional<FileIdentity> _identityAt(int dirFd, const QString &name, const QString &path);
    // The file work of _finalizePartialFile, on any thread: earlier is the key's own earlier
    // result, the one file it may replace. Gives the file in its place.
    static FileIdentity _movePartialIntoPlace(const QString &finalPath, const QString &partPath, const QString &folder,
                                              const QString &key, const std::optional<FileIdentity> &earlier);

    TaskBoard &_board;
    EncryptionService &_encryption;
    DiagnosticLogService &_logService;
    QPointer<ReceivedHistoryService> _historyService;
    FolderPath _folderPath;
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

    // One thread for the receiver's small file work (side files, moving files into place),
    // off the event loop: one after another, so two requests never reserve names side by
    // side, and never queued behind the chunk work of the shared pool. Declared last, so
    // it is gone (its work done) before anything else of the receiver.
    QThreadPool _pathWork;
};

} // namespace ferlox
