#pragma once

#include "models/nearby_device.h"
#include "models/transfer_task.h"
#include "support/errors.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
class QFileInfo;
#include <functional>
#include <memory>
#include <optional>

namespace ferlox {

class DiagnosticLogService;
class EncryptionService;
class TaskBoard;
namespace net {
class HttpClient;
}

// Where a file of a folder send belongs: its folder relative to the parent of the folder the
// user chose ("旅行 照片/2024") and the send action's id. Both empty for a loose file.
struct FilePlace {
    QString folder;
    QString batch;
    BatchTotals totals; // kept on the file's task, never sent
    bool operator==(const FilePlace &) const = default;
};

// The sending side: pushes files in sealed chunks to a peer's receiver, continuing from the
// receiver's byte count, and hands a file over to a pull offer when the peer is a phone or
// its receiver cannot be reached. Its tasks live on the shared task board.
class TransferSender : public QObject {
    Q_OBJECT

public:
    // Publishes filePath as a pull offer for device; the sending task waits, queued, with
    // the note as its message.
    using OfferFallback = std::function<void(const QString &filePath, const TransferTask &task,
                                             const NearbyDevice &device, const QString &note)>;
    // This device's public key, as sent with every chunk.
    using OwnKey = std::function<QString()>;

    TransferSender(TaskBoard &board, EncryptionService &encryption, OwnKey ownKey, OfferFallback publishOffer,
                   QObject *parent = nullptr);
    ~TransferSender() override;

    // Sends the files one after the other to the device: each to completion, failure or
    // hand-over to a pull offer before the next one starts.
    QCoro::Task<> sendFiles(QStringList files, NearbyDevice device);
    // One attempt for one file. With existingTaskId the attempt registers its task under
    // that id (a resumed task, or a transfer that an earlier run of the program began).
    // A file of a folder send names its place: it goes with `path` and `batch`, and its task
    // carries both.
    QCoro::Task<> sendFile(QString filePath, NearbyDevice device, std::optional<QString> existingTaskId = std::nullopt,
                           FilePlace place = {});
    // Names the file (and its task id) that the caller sends next to the same device: its
    // first chunk is read and sealed while the current file's last steps run.
    void prepareNextFile(QString filePath, QString taskId, FilePlace place = {});
    // Pause and cancel change the task's status; the running attempt reads it between
    // chunks (or before its first). Resume starts a new attempt once any earlier attempt of
    // the task has ended, and completes when the new attempt ends; a file of a paused folder
    // resumes as its folder does (resumeBatch).
    QCoro::Task<> pause(QString taskId);
    QCoro::Task<> resume(QString taskId);
    QCoro::Task<> cancel(QString taskId);
    // A folder send's group buttons, for the files of one batch. Pausing holds the batch (its
    // files not yet started wait) and pauses the given running files; resuming (also retry)
    // resumes the given files one after the other, oldest first, and then lets the batch go
    // on; canceling cancels the given files and ends the batch before its next file.
    QCoro::Task<> pauseBatch(QString batch, QStringList taskIds);
    QCoro::Task<> resumeBatch(QString batch, QStringList taskIds);
    QCoro::Task<> cancelBatch(QString batch, QStringList taskIds);
    // Completes once the batch may start its next file: true, or false when it was canceled.
    QCoro::Task<bool> batchMayGoOn(QString batch);
    // The send of the batch is over: a cancel's mark is let go, and when files of a folder
    // never started (the folder was canceled, the send stopped) the folder's tasks say so.
    void endBatch(const QString &batch);
    // Lets go of the jobs of tasks taken off the board.
    void forget(const QStringList &taskIds);

Q_SIGNALS:
    // A batch was held, let go or canceled.
    void batchHoldsChanged();

private:
    struct SendJob {
        NearbyDevice device;
        QString filePath;
        FilePlace place;
    };
    // One chunk read from the file and sealed: nonce, tag and ciphertext in a buffer that
    // the sender reuses for later chunks.
    struct SealedChunk {
        QByteArray sealed;
        qint64 offset = 0;
        qsizetype plainLength = 0;
    };
    class ChunkReader;
    struct SendSession;
    // What a file's attempt learns before its first chunk: the peer as its health check
    // gave it (with its current key) and the receiver's count of the file.
    struct PeerAnswers {
        NearbyDevice target;
        qint64 offset = 0;
    };

    // Where an attempt starts: the peer's receiver as its health check gave it, and the
    // receiver's count of the file when it was asked ahead (else asked by the push).
    struct PushStart {
        NearbyDevice target;
        std::optional<qint64> offset;
    };
    // How an attempt that did not complete ended: paused, or failed (canceled included)
    // with the task's changes and the text the user reads.
    struct AttemptFailure {
        bool paused = false;
        QString userText;
        TaskChanges changes;
    };
    static AttemptFailure _failureOf(const RecoverableError &error);
    // Starts a new attempt of a paused, failed or canceled task once its earlier attempt has
    // ended; completes when the new attempt ends.
    QCoro::Task<> _resumeTask(QString taskId);

    // Marks the task's attempt as running until _endAttempt; a resume waits for its end.
    QPointer<QObject> _beginAttempt(const QString &id);
    void _endAttempt(const QString &id, QPointer<QObject> marker);
    // Where the attempt starts; nothing when the peer's receiver cannot be reached.
    QCoro::Task<std::optional<PushStart>> _pushStart(SendSession &session, NearbyDevice device, QString filePath,
                                                    QString id);
    // Stores how an attempt that did not complete ended, and logs it.
    void _storeAttemptEnd(const TransferTask &base, const NearbyDevice &device, AttemptFailure failure);
    // Marks the tasks of the batch's folders whose later files never started (BatchTotals::ended).
    void _markUnsentRest(const QString &batch);
    // The task of an attempt as it starts (a resumed task keeps its creation time).
    TransferTask _newSendingTask(const QString &id, const QString &filePath, const QFileInfo &file,
                                 const NearbyDevice &device, const FilePlace &place) const;
    static QCoro::Task<NearbyDevice> _ensurePeerReachable(net::HttpClient &client, NearbyDevice device);
    // The query that names a file on every upload route: id, name, size and, for a file of
    // a folder send, its path and batch.
    static QList<QPair<QString, QString>> _fileQuery(const QString &taskId, const QString &name, qint64 size,
                                                     const FilePlace &place);
    static QCoro::Task<qint64> _remoteResumeOffset(net::HttpClient &client, QString name, NearbyDevice device,
                                                   qint64 size, QString taskId, FilePlace place);
    // Asks both on the client; nothing when the health check fails.
    static QCoro::Task<std::optional<PeerAnswers>> _askAhead(std::shared_ptr<net::HttpClient> client,
                                                             NearbyDevice device, QString name, qint64 size,
                                                             QString taskId, FilePlace place);
    QCoro::Task<> _postChunk(const SealedChunk &chunk, net::HttpClient &client, QString name, NearbyDevice device,
                             qint64 size, QString taskId, FilePlace place);
    // The direct push of an attempt: from the receiver's count to its confirmation. The
    // chunks are read into the session's buffers, which stay for later attempts.
    // With knownOffset the receiver was asked for its count already.
    QCoro::Task<> _pushFile(SendSession &session, QString filePath, NearbyDevice device, TransferTask base,
                            std::optional<qint64> knownOffset);
    struct Push;
    // Takes over the chunk the session read ahead when it is this file's for this key, and
    // lets any other go.
    static QCoro::Task<> _adoptReadAhead(SendSession &session, Push &push, QString filePath, QString taskId,
                                         QString peerKey);
    // The receiver's count (knownOffset when it was asked already), with the first chunk
    // read meanwhile.
    QCoro::Task<qint64> _startOffset(SendSession &session, Push &push, QString filePath, NearbyDevice device,
                                     TransferTask base, std::optional<qint64> knownOffset);
    // Posts the chunks from offset to the end of the file, each read while the one before
    // travels; ends between two chunks when the task is paused or canceled.
    QCoro::Task<> _pushChunks(SendSession &session, Push &push, QString filePath, NearbyDevice device,
                              TransferTask base, qint64 offset);
    // Asks the receiver for its count once more and completes the task when it has it all.
    QCoro::Task<> _confirmPush(net::HttpClient &client, NearbyDevice device, TransferTask base);
    // A reader of filePath into the session's buffers, sealing for the peer key and task id.
    ChunkReader _chunkReader(SendSession &session, const QString &filePath, const QString &peerKey,
                             const QString &taskId);
    // Starts reading the first chunk of the file named by prepareNextFile, for the peer key,
    // and asking the peer (on a connection of the session's own) for that file's health
    // check and count.
    void _prepareNextFile(SendSession &session, const NearbyDevice &device);
    // The answers asked ahead for this file's attempt, once they are in; nothing when they
    // were asked for another file or the health check failed.
    static QCoro::Task<std::optional<PeerAnswers>> _answersAsked(SendSession &session, QString filePath,
                                                                  QString taskId);
    // A progress update of a running attempt: keeps a paused or canceled status.
    void _storeSendProgress(const TransferTask &base, qint64 transferred);

    // What consecutive attempts to one peer share: the kept connection and the chunk
    // buffers. An attempt takes it and leaves it when it succeeded; unused, it goes soon.
    std::shared_ptr<SendSession> _takeSendSession(const NearbyDevice &device);
    void _keepSendSession(std::shared_ptr<SendSession> session);

    TaskBoard &_board;
    EncryptionService &_encryption;
    DiagnosticLogService &_log;
    OwnKey _ownKey;
    OfferFallback _publishOffer;
    std::shared_ptr<SendSession> _idleSendSession;
    QHash<QString, SendJob> _sendJobs;
    // One marker object per task with an attempt running; it is deleted (later, from the
    // event loop) when that attempt ends, which wakes a resume waiting for it.
    QHash<QString, QPointer<QObject>> _sendAttempts;
    // The file named by prepareNextFile, until an attempt starts reading it.
    struct NextFile {
        QString filePath;
        QString taskId;
        FilePlace place;
    };
    std::optional<NextFile> _nextFile;
    // Batches held by a pause or ended by a cancel of their group; each pause or resume
    // takes a new generation, so a resume that a later pause overtook stops.
    struct BatchHold {
        bool canceled = false;
        quint64 generation = 0;
    };
    QHash<QString, BatchHold> _batchHolds;
    quint64 _holdGeneration = 0;
    // Chunks are read and sealed here; declared last, so no such work outlives the sender
    // (or the encryption service it uses).
    QThreadPool _sealWork;
};

} // namespace ferlox
