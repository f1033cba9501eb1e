// The sending side of the transfer service: pushes files in sealed chunks to a peer's
// receiver, continuing from the receiver's byte count, or publishes them as pull offers when
// the peer is a phone or its receiver cannot be reached.

#include "services/transfer/transfer_sender.h"

#include "services/transfer/task_board.h"
#include "services/transfer/transfer_log.h"
#include "services/transfer/chunk_sealing.h"
#include "services/transfer/transfer_protocol.h"
#include "services/transfer/transfer_sender_internal.h"
#include "services/transfer/transfer_texts.h"

#include "net/http_client.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/security/encryption_service.h"
#include "support/async.h"
#include "support/errors.h"
#include "support/json.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <utility>

namespace ferlox {

namespace {

using net::StepLimits;

// Time limits of the sender's steps: opening a connection, then per request opening it
// (connecting and sending the request head) and waiting for the answer's head once the
// receiver has taken the whole request. A chunk's body only has to keep moving
// (net::HttpClient::kProgressLimit), however slow the link.
constexpr std::chrono::seconds kConnectTimeout{8};
constexpr StepLimits kHealthLimits{std::chrono::seconds(4), std::chrono::seconds(4)};
constexpr StepLimits kStatusLimits{std::chrono::seconds(4), std::chrono::seconds(6)};
constexpr std::chrono::seconds kChunkOpenLimit{8};

// Buffers kept for chunks: one on the wire, the next one being read and sealed, and one
// more for a finished request whose network layer has not yet let go of its body.
constexpr int kSendBuffers = 3;
// The next file of a batch starts right after the last one; a connection and buffers left
// unused for longer are let go, so no memory or connection is held between batches.
constexpr std::chrono::seconds kIdleSessionTime{5};
// The chunk answer limit grows by one second per this many plain bytes...
constexpr qint64 kBytesPerResponseSecond = 524288;
// ...and stays within these bounds.
constexpr std::chrono::seconds kMinChunkResponse{30};
constexpr std::chrono::seconds kMaxChunkResponse{120};

constexpr auto kPausedText = "Transfer paused";
constexpr auto kCanceledText = "Transfer canceled";

// The user paused or canceled the task: the attempt ends between two chunks, with the
// status that stopped it.
class AttemptStopped : public TransferError {
public:
    explicit AttemptStopped(TransferStatus status)
        : TransferError(FailureKind::canceled,
                        QString::fromLatin1(status == TransferStatus::paused ? kPausedText : kCanceledText)),
          _status(status)
    {
    }
    TransferStatus status() const { return _status; }

private:
    TransferStatus _status;
};

// The place a task's file was sent with, for the requests of its next attempt.
FilePlace placeOf(const TransferTask &task)
{
    return {task.folderText(), task.batchText(), task.batchTotals};
}

bool isPhoneOrUnknown(DevicePlatform platform)
{
    return platform == DevicePlatform::ios || platform == DevicePlatform::android
           || platform == DevicePlatform::unknown;
}

// Stands for one running attempt of a task; ended() tells a resume waiting for it that the
// attempt is over.
class AttemptMarker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void ended();
};

} // namespace

// Reads and seals the chunks of one attempt on the thread pool, into buffers it reuses
// (and leaves for later attempts). A chunk is read straight into its buffer after the room
// for nonce and tag and sealed in place, so a chunk costs no copy and no fresh memory.
class TransferSender::ChunkReader {
public:
    ChunkReader(QThreadPool *pool, QString path, EncryptionService *encryption, EncryptionService::PeerKey peer,
                QString transferId, QList<QByteArray> &buffers)
        : _pool(pool), _path(std::move(path)), _encryption(encryption), _peer(std::move(peer)),
          _transferId(std::move(transferId)), _buffers(buffers)
    {
        _file = chunk_sealing::openExistingSource(_path);
    }

    // Reads up to one chunk at offset and seals it, off the event loop. The work owns its
    // buffer and the file, so a read that nobody awaits any more stays harmless.
    QCoro::Task<SealedChunk> read(qint64 offset)
    {
        return runOnPool(_pool, [buffer = _takeBuffer(), offset, file = _file, encryption = _encryption, peer = _peer,
                                 id = _transferId]() mutable {
            const qsizetype length =
                chunk_sealing::readAndSeal(*file, offset, protocol::kChunkSize, *encryption, peer, id, buffer);
            return SealedChunk{std::move(buffer), offset, length};
        });
    }

    // Hands a chunk's buffer back for a later chunk. The network layer may still hold it;
    // it is used again only once nobody else does.
    void giveBack(QByteArray buffer)
    {
        if (_buffers.size() < kSendBuffers)
            _buffers.append(std::move(buffer));
    }

private:
    QByteArray _takeBuffer()
    {
        constexpr qsizetype full = protocol::kMaxSealedChunk;
        for (qsizetype i = 0; i < _buffers.size(); ++i) {
            if (_buffers[i].isDetached() && _buffers[i].capacity() >= full) {
                QByteArray buffer = _buffers.takeAt(i);
                buffer.resize(full);
                return buffer;
            }
        }
        return QByteArray(full, Qt::Uninitialized);
    }

    QThreadPool *_pool;
    QString _path;
    EncryptionService *_encryption;
    EncryptionService::PeerKey _peer;
    QString _transferId;
    std::shared_ptr<chunk_sealing::SourceFile> _file;
    QList<QByteArray> &_buffers;
};

struct TransferSender::SendSession {
    QString endpoint; // host:port of the peer's receiver
    std::optional<net::HttpClient> client;
    // A second connection, for the next file's first questions while this file's last
    // chunk travels on the first one. It is shared with the request that runs on it.
    std::shared_ptr<net::HttpClient> aheadClient;
    QList<QByteArray> buffers;
    quint64 kept = 0; // how often it was left idle, so only the newest idle time ends it
    // The first chunk of the file that comes next, read and sealed ahead for that file's
    // task id and the peer's key.
    struct Prepared {
        QString filePath;
        QString taskId;
        QString peerKey;
        ChunkReader reader;
        QCoro::Task<SealedChunk> chunk;
    };
    std::optional<Prepared> prepared;
    // The next file's health check and count, asked ahead (never throws).
    struct AskedAhead {
        QString filePath;
        QString taskId;
        QCoro::Task<std::optional<PeerAnswers>> answers;
    };
    std::optional<AskedAhead> askedAhead;

    SendSession() = default;
    SendSession(const SendSession &) = delete;
    SendSession &operator=(const SendSession &) = delete;
    ~SendSession() { stopAskingAhead(); }

    // Questions still under way end at once (they touch nothing but their client).
    void stopAskingAhead()
    {
        if (aheadClient)
            aheadClient->close();
        aheadClient.reset();
        askedAhead.reset();
    }
};

TransferSender::TransferSender(TaskBoard &board, EncryptionService &encryption, OwnKey ownKey,
                               OfferFallback publishOffer, QObject *parent)
    : QObject(parent),
      _board(board),
      _encryption(encryption),
      _log(DiagnosticLogService::instance()),
      _ownKey(std::move(ownKey)),
      _publishOffer(std::move(publishOffer))
{
    // One chunk being sealed for the file on the wire and one for the next file.
    _sealWork.setMaxThreadCount(2);
}

TransferSender::~TransferSender() = default;

void TransferSender::forget(const QStringList &taskIds)
{
    for (const QString &id : taskIds)
        _sendJobs.remove(id);
}

void TransferSender::prepareNextFile(QString filePath, QString taskId, FilePlace place)
{
    _nextFile = NextFile{std::move(filePath), std::move(taskId), std::move(place)};
}

std::shared_ptr<TransferSender::SendSession> TransferSender::_takeSendSession(const NearbyDevice &device)
{
    const QString endpoint = device.host + QLatin1Char(':') + QString::number(device.port);
    std::shared_ptr<SendSession> session = std::exchange(_idleSendSession, nullptr);
    if (!session)
        session = std::make_shared<SendSession>();
    if (!session->client || session->endpoint != endpoint) {
        session->client.emplace(kConnectTimeout);
        session->stopAskingAhead();
        session->endpoint = endpoint;
    }
    return session;
}

void TransferSender::_keepSendSession(std::shared_ptr<SendSession> session)
{
    const quint64 kept = ++session->kept;
    _idleSendSession = session;
    QTimer::singleShot(kIdleSessionTime, this, [this, idle = std::weak_ptr<SendSession>(session), kept] {
        const auto still = idle.lock();
        if (still && still == _idleSendSession && still->kept == kept)
            _idleSendSession.reset();
    });
}

std::chrono::seconds sender_internal::chunkResponseTimeout(qint64 plainLength)
{
    const qint64 seconds = (std::max<qint64>(0, plainLength) + kBytesPerResponseSecond - 1) / kBytesPerResponseSecond;
    return std::clamp(std::chrono::seconds(seconds), kMinChunkResponse, kMaxChunkResponse);
}

QCoro::Task<> TransferSender::sendFiles(QStringList files, NearbyDevice device)
{
    QPointer<TransferSender> guard(this);
    _log.info(QStringLiteral("Batch send requested"),
                     {{QStringLiteral("peer"), device.name}, {QStringLiteral("host"), device.host},
                      {QStringLiteral("count"), static_cast<qint64>(files.size())}});
    QStringList ids;
    for (qsizetype i = 0; i < files.size(); ++i)
        ids.append(QUuid::createUuid().toString(QUuid::WithoutBraces));
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (i + 1 < files.size())
            prepareNextFile(files[i + 1], ids[i + 1]);
        co_await sendFile(files[i], device, ids[i]);
        if (!guard)
            co_return;
    }
}

QCoro::Task<> TransferSender::sendFile(QString filePath, NearbyDevice device, std::optional<QString> existingTaskId,
                                       FilePlace place)
{
    QPointer<TransferSender> guard(this);
    const QFileInfo info(filePath);
    if (!info.exists()) {
        _log.error(QStringLiteral("Send file missing"), {{QStringLiteral("path"), filePath}});
        co_return;
    }

    const QString id = existingTaskId.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const TransferTask base = _newSendingTask(id, filePath, info, device, place);
    const QPointer<QObject> marker = _beginAttempt(id);
    const auto release = qScopeGuard([guard, id, marker] {
        if (guard)
            guard->_endAttempt(id, marker);
    });

    _sendJobs.insert(id, SendJob{device, filePath, place});
    _log.info(QStringLiteral("Send file started"),
                     {{QStringLiteral("peer"), device.name}, {QStringLiteral("host"), device.host},
                      {QStringLiteral("file"), base.fileName}, {QStringLiteral("bytes"), base.totalBytes}});
    _board.store(base);

    if (isPhoneOrUnknown(device.platform)) {
        _publishOffer(filePath, base, device, transfer_texts::kPhoneOffer);
        co_return;
    }

    // Serves every request of this attempt. An attempt that succeeded leaves its connection
    // and buffers to the next attempt to the same peer; any other end cuts the connection.
    const std::shared_ptr<SendSession> session = _takeSendSession(device);
    const std::optional<PushStart> start = co_await _pushStart(*session, device, filePath, id);
    if (!guard)
        co_return;
    if (!start) {
        session->client->close();
        // Paused while it connected: it stays paused, to be pushed when resumed.
        if (_board.value(id).status == TransferStatus::paused)
            _storeAttemptEnd(base, device, AttemptFailure{.paused = true, .userText = QString::fromLatin1(kPausedText)});
        else
            _publishOffer(filePath, base, device, transfer_texts::kUnreachableOffer);
        co_return;
    }

    std::optional<AttemptFailure> failure;
    try {
        co_await _pushFile(*session, filePath, start->target, base, start->offset);
    } catch (const RecoverableError &e) {
        failure = _failureOf(e);
    }
    if (guard && !failure) {
        _keepSendSession(session);
        co_return;
    }
    session->client->close();
    if (guard)
        _storeAttemptEnd(base, device, *failure);
}

QPointer<QObject> TransferSender::_beginAttempt(const QString &id)
{
    QPointer<QObject> marker = new AttemptMarker(this);
    _sendAttempts.insert(id, marker);
    return marker;
}

void TransferSender::_endAttempt(const QString &id, QPointer<QObject> marker)
{
    if (_sendAttempts.value(id) == marker)
        _sendAttempts.remove(id);
    if (!marker)
        return;
    // Waiters wake from the event loop, after this attempt has wound up.
    QTimer::singleShot(0, marker.data(), [m = marker.data()] {
        Q_EMIT static_cast<AttemptMarker *>(m)->ended();
        m->deleteLater();
    });
}

QCoro::Task<std::optional<TransferSender::PushStart>> TransferSender::_pushStart(SendSession &session,
                                                                                 NearbyDevice device,
                                                                                 QString filePath, QString id)
{
    if (std::optional<PeerAnswers> answers = co_await _answersAsked(session, filePath, id))
        co_return PushStart{answers->target, answers->offset};
    try {
        co_return PushStart{co_await _ensurePeerReachable(*session.client, device), std::nullopt};
    } catch (const RecoverableError &e) {
        qCInfo(lcTransfer) << "Receiver of" << device.host << "not reachable:" << e.what();
    }
    co_return std::nullopt;
}

TransferSender::AttemptFailure TransferSender::_failureOf(const RecoverableError &error)
{
    const auto *stopped = dynamic_cast<const AttemptStopped *>(&error);
    AttemptFailure failure;
    failure.paused = stopped && stopped->status() == TransferStatus::paused;
    failure.userText = transfer_texts::userText(error);
    failure.changes = {.errorMessage = failure.userText,
                       .end = stopped ? TaskEnd::canceledByUser : TaskEnd::failed,
                       .failure = error.failure()};
    return failure;
}

void TransferSender::_storeAttemptEnd(const TransferTask &base, const NearbyDevice &device, AttemptFailure failure)
{
    const qint64 transferred = _board.contains(base.id) ? _board.value(base.id).transferredBytes : 0;
    failure.changes.transferredBytes = transferred;
    if (failure.paused)
        _board.store(base.copyWith(TransferStatus::paused, {.transferredBytes = transferred}));
    else
        _board.store(base.copyWith(TransferStatus::failed, failure.changes));
    _log.error(QStringLiteral("Send file failed"),
               {{QStringLiteral("peer"), device.name}, {QStringLiteral("file"), base.fileName},
                {QStringLiteral("error"), failure.userText}});
}

TransferTask TransferSender::_newSendingTask(const QString &id, const QString &filePath, const QFileInfo &file,
                                            const NearbyDevice &device, const FilePlace &place) const
{
    TransferTask task;
    task.id = id;
    task.peerName = device.name;
    task.fileName = file.fileName();
    task.totalBytes = file.size();
    task.transferredBytes = 0;
    task.direction = TransferDirection::sending;
    task.status = TransferStatus::connecting;
    task.createdAt = _board.contains(id) ? _board.value(id).createdAt : Timestamp::now();
    task.sourcePath = filePath;
    if (!place.folder.isEmpty()) {
        task.folder = place.folder;
        task.batch = place.batch;
        task.batchTotals = place.totals;
    }
    return task;
}

// The chunks of one push: the reader of its file and the next chunk, being read and sealed.
struct TransferSender::Push {
    std::optional<ChunkReader> reader;
    std::optional<QCoro::Task<SealedChunk>> next;
};

QCoro::Task<> TransferSender::_pushFile(SendSession &session, QString filePath, NearbyDevice device,
                                             TransferTask base, std::optional<qint64> knownOffset)
{
    QPointer<TransferSender> guard(this);
    Push push;
    co_await _adoptReadAhead(session, push, filePath, base.id, device.publicKeyText());
    if (!guard)
        co_return;
    const qint64 offset = co_await _startOffset(session, push, filePath, device, base, knownOffset);
    if (!guard)
        co_return;
    _storeSendProgress(base, 0);
    if (offset > 0)
        _storeSendProgress(base, offset);
    co_await _pushChunks(session, push, filePath, device, base, offset);
    if (!guard)
        co_return;
    push.reader.reset();
    co_await _confirmPush(*session.client, device, base);
}

QCoro::Task<> TransferSender::_adoptReadAhead(SendSession &session, Push &push, QString filePath, QString taskId,
                                              QString peerKey)
{
    std::optional<SendSession::Prepared> prepared = std::exchange(session.prepared, std::nullopt);
    if (!prepared)
        co_return;
    if (prepared->filePath == filePath && prepared->taskId == taskId && prepared->peerKey == peerKey) {
        push.reader.emplace(std::move(prepared->reader));
        push.next.emplace(std::move(prepared->chunk));
        co_return;
    }
    // A chunk read ahead for another file or key is let go once its work is done (the work
    // fills a buffer of the session).
    try {
        SealedChunk unused = co_await std::move(prepared->chunk);
        prepared->reader.giveBack(std::move(unused.sealed));
    } catch (const RecoverableError &e) {
        // That file's own attempt meets the failure again and reports it.
        qCInfo(lcTransfer) << "Unused read-ahead failed:" << e.what();
    }
}

QCoro::Task<qint64> TransferSender::_startOffset(SendSession &session, Push &push, QString filePath,
                                                 NearbyDevice device, TransferTask base,
                                                 std::optional<qint64> knownOffset)
{
    QPointer<TransferSender> guard(this);
    const QString peerKey = device.publicKeyText();
    // A transfer usually starts at 0: its first chunk is read and sealed while the receiver
    // is asked for its count, and dropped when the count says otherwise (once the work is
    // done: it uses the encryption service and the buffer).
    if (!push.reader && !peerKey.isEmpty()) {
        push.reader.emplace(_chunkReader(session, filePath, peerKey, base.id));
        push.next.emplace(push.reader->read(0));
    }
    const qint64 offset = knownOffset ? *knownOffset
                                      : co_await _remoteResumeOffset(*session.client, base.fileName, device,
                                                                     base.totalBytes, base.id, placeOf(base));
    if (!guard || offset == 0 || !push.next)
        co_return offset;
    SealedChunk unused = co_await std::move(*push.next);
    push.next.reset();
    if (guard)
        push.reader->giveBack(std::move(unused.sealed));
    co_return offset;
}

QCoro::Task<> TransferSender::_pushChunks(SendSession &session, Push &push, QString filePath, NearbyDevice device,
                                          TransferTask base, qint64 offset)
{
    QPointer<TransferSender> guard(this);
    const QString id = base.id;
    const qint64 total = base.totalBytes;
    const QString peerKey = device.publicKeyText();
    // An empty file still goes out as one empty chunk, so that the receiver creates it.
    bool emptyFilePending = total == 0 && offset == 0;
    while (offset < total || emptyFilePending) {
        const TransferStatus status = _board.value(id).status;
        if (status == TransferStatus::canceled)
            throw AttemptStopped(TransferStatus::canceled);
        if (status == TransferStatus::paused)
            throw AttemptStopped(TransferStatus::paused);
        if (peerKey.isEmpty())
            throw TransferError(transfer_texts::kNoPeerKey);

        if (!push.reader)
            push.reader.emplace(_chunkReader(session, filePath, peerKey, id));
        if (!push.next)
            push.next.emplace(push.reader->read(offset));
        SealedChunk chunk = co_await std::move(*push.next);
        push.next.reset();
        if (!guard)
            co_return;
        if (chunk.plainLength == 0 && !emptyFilePending)
            break; // the file has become shorter
        emptyFilePending = false;

        // The next chunk is read and sealed while this one is on the wire; after the last
        // one, the first chunk of the next file. The chunk goes out first (the post runs up
        // to its wait for the answer at once), so that work adds nothing to its way.
        QCoro::Task<> posting = _postChunk(chunk, *session.client, base.fileName, device, total, id, placeOf(base));
        const qint64 after = offset + chunk.plainLength;
        if (after < total)
            push.next.emplace(push.reader->read(after));
        else
            _prepareNextFile(session, device);
        co_await std::move(posting);
        if (!guard)
            co_return;
        push.reader->giveBack(std::move(chunk.sealed));
        offset = after;
        _storeSendProgress(base, offset);
    }
}

QCoro::Task<> TransferSender::_confirmPush(net::HttpClient &client, NearbyDevice device, TransferTask base)
{
    QPointer<TransferSender> guard(this);
    const qint64 total = base.totalBytes;
    const qint64 confirmed = co_await _remoteResumeOffset(client, base.fileName, device, total, base.id, placeOf(base));
    if (!guard)
        co_return;
    if (confirmed < total)
        throw TransferError(QStringLiteral("Receiver confirmed %1/%2").arg(confirmed).arg(total));

    _board.store(base.copyWith(TransferStatus::completed, {.transferredBytes = total}));
    _log.info(QStringLiteral("Send file completed"),
                     {{QStringLiteral("peer"), device.name}, {QStringLiteral("file"), base.fileName},
                      {QStringLiteral("bytes"), total}});
}

TransferSender::ChunkReader TransferSender::_chunkReader(SendSession &session, const QString &filePath,
                                                                  const QString &peerKey, const QString &taskId)
{
    return ChunkReader(&_sealWork, filePath, &_encryption, EncryptionService::decodePeerKey(peerKey), taskId,
                       session.buffers);
}

void TransferSender::_prepareNextFile(SendSession &session, const NearbyDevice &device)
{
    const std::optional<NextFile> nextFile = std::exchange(_nextFile, std::nullopt);
    if (!nextFile || session.prepared)
        return;
    const QFileInfo info(nextFile->filePath);
    if (!session.askedAhead && info.isFile()) {
        if (!session.aheadClient)
            session.aheadClient = std::make_shared<net::HttpClient>(kConnectTimeout);
        session.askedAhead.emplace(SendSession::AskedAhead{
            nextFile->filePath, nextFile->taskId,
            _askAhead(session.aheadClient, device, info.fileName(), info.size(), nextFile->taskId, nextFile->place)});
    }
    const QString peerKey = device.publicKeyText();
    try {
        ChunkReader reader = _chunkReader(session, nextFile->filePath, peerKey, nextFile->taskId);
        QCoro::Task<SealedChunk> chunk = reader.read(0);
        session.prepared.emplace(
            SendSession::Prepared{nextFile->filePath, nextFile->taskId, peerKey, std::move(reader), std::move(chunk)});
    } catch (const RecoverableError &e) {
        // The file's own attempt meets the failure again and reports it.
        qCInfo(lcTransfer) << "Next file not read ahead:" << e.what();
    }
}

QCoro::Task<std::optional<TransferSender::PeerAnswers>>
TransferSender::_askAhead(std::shared_ptr<net::HttpClient> client, NearbyDevice device, QString name,
                               qint64 size, QString taskId, FilePlace place)
{
    try {
        NearbyDevice target = co_await _ensurePeerReachable(*client, device);
        const qint64 offset = co_await _remoteResumeOffset(*client, name, target, size, taskId, place);
        co_return PeerAnswers{std::move(target), offset};
    } catch (const RecoverableError &e) {
        // The file's own attempt asks again and meets the failure itself.
        qCInfo(lcTransfer) << "Receiver of" << device.host << "not asked ahead:" << e.what();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<TransferSender::PeerAnswers>>
TransferSender::_answersAsked(SendSession &session, QString filePath, QString taskId)
{
    std::optional<SendSession::AskedAhead> asked = std::exchange(session.askedAhead, std::nullopt);
    // Questions asked for another file are left to end on their own.
    if (!asked || asked->filePath != filePath || asked->taskId != taskId)
        co_return std::nullopt;
    co_return co_await std::move(asked->answers);
}

void TransferSender::_storeSendProgress(const TransferTask &base, qint64 transferred)
{
    // A pause or cancel made meanwhile stays; the attempt's next check ends it.
    const auto current = _board.find(base.id);
    TransferStatus status = TransferStatus::transferring;
    if (current
        && (current->status == TransferStatus::paused || current->status == TransferStatus::canceled))
        status = current->status;
    _board.store(base.copyWith(status, {.transferredBytes = transferred}));
}

QCoro::Task<NearbyDevice> TransferSender::_ensurePeerReachable(net::HttpClient &client, NearbyDevice device)
{
    const net::ClientResponse response = co_await client.get(net::makeUrl(device.host, device.port, protocol::route::kHealth),
                                                           kHealthLimits);
    if (response.status != 200)
        throw HttpError(response.status, QStringLiteral("Receiver health check failed: HTTP %1").arg(response.status));
    if (const auto body = tryParseJson(response.body); body && body->is_object()) {
        const auto key = body->find(protocol::field::kPublicKey);
        if (key != body->end() && key->is_string() && !key->get<std::string>().empty())
            co_return device.copyWith(toQ(key->get<std::string>()));
    }
    co_return device;
}

QList<QPair<QString, QString>> TransferSender::_fileQuery(const QString &taskId, const QString &name, qint64 size,
                                                         const FilePlace &place)
{
    QList<QPair<QString, QString>> query{{protocol::query::kId, taskId},
                                         {protocol::query::kName, name},
                                         {protocol::query::kSize, QString::number(size)}};
    if (!place.folder.isEmpty()) {
        query.append({protocol::query::kPath, place.folder});
        query.append({protocol::query::kBatch, place.batch});
    }
    return query;
}

QCoro::Task<qint64> TransferSender::_remoteResumeOffset(net::HttpClient &client, QString name,
                                                             NearbyDevice device, qint64 size, QString taskId,
                                                             FilePlace place)
{
    const QUrl url = net::makeUrl(device.host, device.port, protocol::route::kUploadStatus,
                                  _fileQuery(taskId, name, size, place));
    try {
        const net::ClientResponse response = co_await client.get(url, kStatusLimits);
        if (!response.isSuccess())
            co_return 0;
        bool ok = false;
        const qint64 count = QString::fromUtf8(response.body).trimmed().toLongLong(&ok);
        co_return ok ? std::clamp<qint64>(count, 0, std::max<qint64>(0, size)) : 0;
    } catch (const RecoverableError &e) {
        qCInfo(lcTransfer) << "Status query of" << taskId << "failed:" << e.what();
        co_return 0;
    }
}

QCoro::Task<> TransferSender::_postChunk(const SealedChunk &chunk, net::HttpClient &client, QString name,
                                              NearbyDevice device, qint64 size, QString taskId, FilePlace place)
{
    if (device.publicKeyText().isEmpty())
        throw TransferError(transfer_texts::kNoPeerKey);
    QList<QPair<QString, QString>> query = _fileQuery(taskId, name, size, place);
    query.append({{protocol::query::kOffset, QString::number(chunk.offset)},
                  {protocol::query::kEncrypted, protocol::query::kFlagSet},
                  {protocol::query::kSenderKey, _ownKey()}});
    const QUrl url = net::makeUrl(device.host, device.port, protocol::route::kUploadChunk, query);
    const net::ClientResponse response =
        co_await client.post(url, chunk.sealed,
                             StepLimits{kChunkOpenLimit, sender_internal::chunkResponseTimeout(chunk.plainLength)});
    const QString body = QString::fromUtf8(response.body);
    if (response.status == 409)
        throw TransferError(QStringLiteral("Receiver offset mismatch: %1").arg(body));
    if (!response.isSuccess()) {
        // The receiver answers a chunk it could not open with the opener's own text.
        const FailureKind failure = body.contains(QLatin1String(EncryptionService::kAuthenticationMessage))
                                        ? FailureKind::authentication
                                        : FailureKind::httpStatus;
        throw HttpError(response.status, failure,
                        QStringLiteral("Receiver returned HTTP %1: %2").arg(response.status).arg(body));
    }
}

QCoro::Task<> TransferSender::pause(QString taskId)
{
    // A connecting attempt reads the pause before its first chunk, as a transferring one
    // does between two chunks.
    const auto found = _board.find(taskId);
    if (found && (found->status == TransferStatus::transferring || found->status == TransferStatus::connecting))
        _board.store(found->copyWith(TransferStatus::paused));
    co_return;
}

QCoro::Task<> TransferSender::cancel(QString taskId)
{
    const auto found = _board.find(taskId);
    if (found)
        _board.store(found->copyWith(TransferStatus::canceled));
    co_return;
}

QCoro::Task<> TransferSender::resume(QString taskId)
{
    // A file of a paused folder resumes as its folder does: the folder goes on after it.
    const auto found = _board.find(taskId);
    const auto hold = found ? _batchHolds.constFind(found->batchText()) : _batchHolds.cend();
    if (found && found->batch && hold != _batchHolds.cend() && !hold->canceled)
        return resumeBatch(*found->batch, {taskId});
    return _resumeTask(std::move(taskId));
}

QCoro::Task<> TransferSender::_resumeTask(QString taskId)
{
    QPointer<TransferSender> guard(this);
    const auto resumable = [this, &taskId] {
        const auto found = _board.find(taskId);
        if (!found || !_sendJobs.contains(taskId))
            return false;
        return found->status == TransferStatus::failed || found->status == TransferStatus::canceled
               || found->status == TransferStatus::paused;
    };
    if (!resumable())
        co_return;
    // One file is never sent by two attempts side by side: an earlier attempt that is still
    // finishing its chunk ends first.
    while (QPointer<QObject> running = _sendAttempts.value(taskId)) {
        co_await qCoro(static_cast<AttemptMarker *>(running.data()), &AttemptMarker::ended);
        if (!guard)
            co_return;
    }
    if (!resumable())
        co_return;
    const SendJob job = _sendJobs.value(taskId);
    co_await sendFile(job.filePath, job.device, taskId, job.place);
}

QCoro::Task<> TransferSender::pauseBatch(QString batch, QStringList taskIds)
{
    BatchHold &hold = _batchHolds[batch];
    if (hold.canceled)
        co_return;
    const quint64 generation = hold.generation = ++_holdGeneration;
    bool paused = false;
    for (const QString &id : std::as_const(taskIds)) {
        co_await pause(id);
        paused = paused || _board.value(id).status == TransferStatus::paused;
    }
    // Files that ended meanwhile leave nothing paused that a resume could start again: the
    // folder is not held then.
    if (!paused && _batchHolds.value(batch).generation == generation) {
        _batchHolds.remove(batch);
        Q_EMIT batchHoldsChanged();
    }
}

QCoro::Task<> TransferSender::resumeBatch(QString batch, QStringList taskIds)
{
    QPointer<TransferSender> guard(this);
    // The batch stays held while its files resume, so they go one at a time.
    const quint64 generation = ++_holdGeneration;
    _batchHolds.insert(batch, BatchHold{false, generation});
    const auto overtaken = [this, &batch, generation] {
        const auto hold = _batchHolds.constFind(batch);
        return hold == _batchHolds.cend() || hold->generation != generation;
    };
    for (const QString &id : std::as_const(taskIds)) {
        co_await _resumeTask(id);
        if (!guard || overtaken())
            co_return;
    }
    _batchHolds.remove(batch);
    Q_EMIT batchHoldsChanged();
}

QCoro::Task<> TransferSender::cancelBatch(QString batch, QStringList taskIds)
{
    _batchHolds.insert(batch, BatchHold{true, ++_holdGeneration});
    Q_EMIT batchHoldsChanged();
    for (const QString &id : std::as_const(taskIds))
        co_await cancel(id);
}

QCoro::Task<bool> TransferSender::batchMayGoOn(QString batch)
{
    QPointer<TransferSender> guard(this);
    for (;;) {
        const auto hold = _batchHolds.constFind(batch);
        if (hold == _batchHolds.cend())
            co_return true;
        if (hold->canceled)
            co_return false;
        co_await qCoro(this, &TransferSender::batchHoldsChanged);
        if (!guard)
            co_return false;
    }
}

void TransferSender::endBatch(const QString &batch)
{
    const auto hold = _batchHolds.constFind(batch);
    if (hold != _batchHolds.cend() && hold->canceled)
        _batchHolds.erase(hold);
    _markUnsentRest(batch);
}

void TransferSender::_markUnsentRest(const QString &batch)
{
    const auto ofBatch = [&batch](const TransferTask &task) {
        return task.batch == batch && task.batchTotals.files > 0;
    };
    const QList<TransferTask> tasks = _board.snapshot();
    // The highest place started per top folder of the batch.
    QHash<QString, int> started;
    for (const TransferTask &task : tasks) {
        if (ofBatch(task)) {
            int &place = started[topFolderOf(task.folderText())];
            place = std::max(place, task.batchTotals.index);
        }
    }
    for (const TransferTask &task : tasks) {
        if (!ofBatch(task) || task.batchTotals.ended
            || started.value(topFolderOf(task.folderText())) >= task.batchTotals.files)
            continue;
        TransferTask marked = task;
        marked.batchTotals.ended = true;
        _board.store(marked);
    }
}

} // namespace ferlox

#include "transfer_sender.moc"
