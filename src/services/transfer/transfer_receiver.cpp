// The receiving half of direct transfers: upload routes, the partial and side files, the
// clean-up of names and ids that peers send, and the completion of a received file.
#include "services/transfer/transfer_receiver.h"
#include "services/transfer/task_board.h"
#include "services/transfer/transfer_log.h"
#include "services/transfer/transfer_protocol.h"
#include "services/transfer/http_transfer_files.h"
#include "services/transfer/transfer_names.h"
#include "services/transfer/received_folders.h"
#include "services/transfer/transfer_texts.h"

#include "models/received_file.h"
#include "net/http_server.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/history/received_history_service.h"
#include "services/media/media_library_service.h"
#include "services/security/encryption_service.h"
#include "services/storage/side_file_cleanup.h"
#include "services/storage/working_files.h"
#include "support/async.h"
#include "support/errors.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferlox {

using net::HttpRequest;
using net::HttpResponse;

using namespace transfer_files;
using namespace transfer_names;

namespace {

TaskChanges savedAt(qint64 transferred, const QString &path, std::optional<qint64> total = std::nullopt)
{
    TaskChanges changes = progressTo(transferred);
    changes.savedPath = path;
    changes.totalBytes = total;
    return changes;
}

// Opening work on pool threads leaves nothing of OpenSSL's per-thread state behind.
struct ReleaseCipherState {
    ~ReleaseCipherState() { EncryptionService::releaseThreadState(); }
};

[[noreturn]] void throwFileError(const QString &what, const QString &path, int error)
{
    throw FileSystemError(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

// The answer's status for a failed upload request: a refusal of the request itself (a body
// or folder over its bound) keeps its 4xx, anything else is the receiver's 500.
int failureStatus(const RecoverableError &e)
{
    const auto *http = dynamic_cast<const HttpError *>(&e);
    return http && http->status() >= 400 && http->status() < 500 ? http->status() : 500;
}

// The side file's content is a path in the receive folder; anything longer is no side file
// this program wrote.
constexpr qint64 kMaxSideFileBytes = 64 * 1024;

// Writes length bytes to fd, at most piece at a time. Gives 0, or the error that stopped it.
int writeAll(int fd, const char *data, qsizetype length, qsizetype piece)
{
    for (qsizetype done = 0; done < length;) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(std::min(piece, length - done)));
        if (n > 0)
            done += n;
        else if (n == 0)
            return ENOSPC;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Writes the side file in one step that never follows a link: a new file under a unique
// hidden name (itself a working file, so a leftover is cleaned up like one), then renamed
// over whatever stands at the side file's path. It is not forced to the disk: the rename
// makes it whole or absent for anyone who reads it after this process dies, and one lost
// with the system (the partial file's unsynced bytes go with it) only means that the
// transfer reserves a fresh name when it continues. A sync here cost every file of a batch
// a wait for the disk.
void writeSideFile(const QString &sidePath, const QString &finalPath)
{
    const QFileInfo side(sidePath);
    QByteArray pattern = QFile::encodeName(side.absolutePath() + QLatin1Char('/') + side.completeBaseName())
                         + ".XXXXXX.meta";
    const int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
    if (fd < 0)
        throwFileError(QStringLiteral("Cannot write"), sidePath, errno);
    const QByteArray content = finalPath.toUtf8();
    const int error = writeAll(fd, content.constData(), content.size(), content.size());
    ::close(fd);
    if (error == 0 && ::rename(pattern.constData(), QFile::encodeName(sidePath).constData()) == 0)
        return;
    const int failure = error != 0 ? error : errno;
    ::unlink(pattern.constData());
    throwFileError(QStringLiteral("Cannot write"), sidePath, failure);
}

// The side file's content, or no value when what stands there is not a regular file of a
// plausible size (a link, a pipe, a folder): such an entry is foreign and never followed.
std::optional<QByteArray> readSideFile(const QString &sidePath)
{
    const int fd = ::open(QFile::encodeName(sidePath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENXIO)
            return std::nullopt;
        throwFileError(QStringLiteral("Cannot read"), sidePath, errno);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw FileSystemError(QStringLiteral("Cannot read %1").arg(sidePath));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxSideFileBytes)
        return std::nullopt;
    return file.read(kMaxSideFileBytes + 1);
}

// The length of the regular file at path (through a link there when followLinks), no
// value when there is none.
std::optional<qint64> regularFileLength(const QString &path, bool followLinks)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if ((followLinks ? ::stat(native.constData(), &info) : ::lstat(native.constData(), &info)) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throwFileError(QStringLiteral("Cannot look at"), path, errno);
    }
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<qint64>(info.st_size);
}

} // namespace

namespace transfer_files {

TaskChanges progressTo(qint64 transferred)
{
    TaskChanges changes;
    changes.transferredBytes = transferred;
    return changes;
}

TaskChanges progressWithText(qint64 transferred, const QString &text)
{
    TaskChanges changes = progressTo(transferred);
    changes.errorMessage = text;
    return changes;
}

TaskChanges progressWithNote(qint64 transferred, const QString &note)
{
    TaskChanges changes = progressTo(transferred);
    changes.note = note;
    return changes;
}

TransferTask withoutMessage(TransferTask task)
{
    task.errorMessage.reset();
    task.note.reset();
    return task;
}

std::optional<qint64> wholeNumber(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    for (qsizetype i = 0; i < text->size(); ++i) {
        const QChar c = text->at(i);
        if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+'))))
            return std::nullopt;
    }
    return value;
}

std::optional<qint64> fileLength(const QString &path)
{
    return regularFileLength(path, true);
}

std::optional<qint64> workingFileLength(const QString &path)
{
    return regularFileLength(path, false);
}

namespace {

// The descriptor of the partial file at path, opened for appending (created when absent).
int openAppendDescriptor(const QString &path)
{
    // No link is followed and no pipe waited on; only a regular file is appended to.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        throwFileError(QStringLiteral("Cannot open"), path, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw FileSystemError(QStringLiteral("Cannot open %1: not a regular file").arg(path));
    }
    return fd;
}

} // namespace

void openForAppend(QFile &file, const QString &path)
{
    const int fd = openAppendDescriptor(path);
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw FileSystemError(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    }
}

void appendToFile(const QString &path, const char *data, qsizetype length)
{
    // Straight on the descriptor: a file object would look the file over again (three calls
    // more for every chunk, which a batch of small files pays for every file).
    const int fd = openAppendDescriptor(path);
    int error = writeAll(fd, data, length, kFileWritePiece);
    // A write-back that failed may only show at the close (a network file system).
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        throwFileError(QStringLiteral("Cannot write"), path, error);
}

} // namespace transfer_files

TransferReceiver::TransferReceiver(TaskBoard &board, EncryptionService &encryption, ReceivedHistoryService &history,
                                   FolderPath folderPath, ChunkBufferPool::Limits chunkBuffers, QObject *parent)
    : QObject(parent),
      _board(board),
      _encryption(encryption),
      _logService(DiagnosticLogService::instance()),
      _historyService(&history),
      _folderPath(std::move(folderPath)),
      _chunkBuffers(ChunkBufferPool::create(chunkBuffers))
{
    _pathWork.setMaxThreadCount(1);
    _sideFileCleanupTimer.setInterval(kSideFileCleanupInterval);
    connect(&_sideFileCleanupTimer, &QTimer::timeout, this, &TransferReceiver::_removeSettledSideFiles);
}

TransferReceiver::~TransferReceiver() = default;

void TransferReceiver::startSideFileCleanup()
{
    _removeSettledSideFiles();
    _sideFileCleanupTimer.start();
}

void TransferReceiver::stopSideFileCleanup()
{
    _sideFileCleanupTimer.stop();
}

std::unique_ptr<TransferReceiver::KeyClaim> TransferReceiver::claimKey(const QString &key)
{
    if (_busyKeys->contains(key))
        return nullptr;
    return std::make_unique<KeyClaim>(_busyKeys, key);
}

QString TransferReceiver::taskIdFor(const QString &key)
{
    QString taskId = _receiveTaskIds.value(key);
    if (taskId.isEmpty()) {
        taskId = newUuid();
        _receiveTaskIds.insert(key, taskId);
    }
    return taskId;
}

void TransferReceiver::forget(const QStringList &taskIds)
{
    const QSet<QString> gone(taskIds.cbegin(), taskIds.cend());
    _receiveTaskIds.removeIf([&](const auto &entry) { return gone.contains(entry.value()); });
}

QString TransferReceiver::receiveDirectory()
{
    const QString folder = _folderPath();
    if (folder.isEmpty())
        throw FileSystemError(QStringLiteral("No receive folder"));
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create folder %1").arg(folder));
    return folder;
}

TransferTask TransferReceiver::newReceivingTask(const QString &id, const QString &peer, const QString &fileName,
                                                qint64 size)
{
    TransferTask task;
    task.id = id;
    task.peerName = peer;
    task.fileName = fileName;
    task.totalBytes = std::max<qint64>(0, size);
    task.transferredBytes = 0;
    task.direction = TransferDirection::receiving;
    task.status = TransferStatus::transferring;
    task.createdAt = Timestamp::now();
    return task;
}

void TransferReceiver::_storeTask(const TransferTask &task)
{
    _board.store(task);
}

void TransferReceiver::_removeSettledSideFiles()
{
    QString folder;
    try {
        folder = _folderPath();
    } catch (const RecoverableError &e) {
        qCWarning(lcTransfer).noquote() << "Side files not cleaned up:" << e.message();
        return;
    }
    if (folder.isEmpty())
        return;
    // The transfers writing their files right now; the age of a side file keeps the others
    // that are still running (a partial file stands beside it, or it is younger than a day).
    QSet<QString> keysInUse = *_busyKeys;
    for (auto it = _pendingAppends.cbegin(); it != _pendingAppends.cend(); ++it)
        keysInUse.insert(it.key());
    // On _pathWork, one after the reservations and moves into place queued before it.
    _pathWork.start([folder, keysInUse] {
        try {
            const int removed = working_files::removeSettledSideFiles(folder, keysInUse);
            if (removed > 0)
                qCInfo(lcTransfer) << "Removed" << removed << "side files of finished transfers in" << folder;
        } catch (const RecoverableError &e) {
            qCWarning(lcTransfer).noquote() << "Side files not cleaned up:" << e.message();
        }
    });
}

namespace {

// A transfer key's working files in the receive folder: its partial file and its side file.
QString partPathOf(const QString &folder, const QString &key)
{
    return folder + QStringLiteral("/.") + key + QStringLiteral(".part");
}

QString sidePathOf(const QString &folder, const QString &key)
{
    return folder + QStringLiteral("/.") + key + QStringLiteral(".meta");
}

} // namespace

void TransferReceiver::_rememberReservedName(const QString &sidePath, const QString &finalPath)
{
    if (_reservedNames.size() >= kMaxReservedNames && !_reservedNames.contains(sidePath))
        _reservedNames.clear();
    _reservedNames.insert(sidePath, finalPath);
}

QCoro::Task<TransferReceiver::ReceivePaths>
TransferReceiver::resumableReceivePaths(QString folder, QString cleanedName, QString key, FolderPlace place)
{
    const QString sidePath = sidePathOf(folder, key);
    // A side file cleared away meanwhile (storage clean-up) is reserved afresh, as at the
    // transfer's first request.
    const auto known = _reservedNames.constFind(sidePath);
    if (known != _reservedNames.cend() && entryExists(sidePath))
        co_return ReceivePaths{partPathOf(folder, key), *known};
    QPointer<TransferReceiver> guard(this);
    ReceivePaths paths = co_await runOnPool(&_pathWork, [folder = std::move(folder), cleanedName = std::move(cleanedName),
                                            key = std::move(key), place = std::move(place)] {
        return _reserveReceivePaths(folder, cleanedName, key, place);
    });
    if (guard)
        _rememberReservedName(sidePath, paths.finalPath);
    co_return paths;
}

namespace {

// A name of a received file or folder as this receiver makes them: never empty, ".", "..",
// a working file's name, or holding a "/" or a NUL.
bool isReceivedName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !isWorkingFileName(name)
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The path read back from a side file is trusted only when it names a received file where
// the request's file belongs: a loose file directly in the receive folder; a file of a
// folder send in that folder, below whichever top folder its send was given (its "-n" is
// the one part that may differ). The folders are then still walked without following links.
bool isTrustedStoredPath(const QString &folder, const QString &stored, const QStringList &place)
{
    const QString prefix = folder + QLatin1Char('/');
    if (!stored.startsWith(prefix))
        return false;
    const QStringList segments = stored.mid(prefix.size()).split(QLatin1Char('/'));
    if (segments.size() != place.size() + 1 || !std::all_of(segments.cbegin(), segments.cend(), isReceivedName))
        return false;
    for (qsizetype i = 1; i < place.size(); ++i) {
        if (segments[i] != place[i])
            return false;
    }
    return true;
}

std::optional<QString> readStoredText(const QString &path)
{
    const std::optional<QByteArray> content = readSideFile(path);
    if (!content)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(*content);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The record of the top folder chosen for (peer, batch, top folder): a side file by name,
// so that it is hidden, never taken by a received file and cleaned up like side files.
QString topFolderRecordName(const TransferReceiver::FolderPlace &place)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &part : {place.peer, place.batch, place.segments.value(0)}) {
        hash.addData(part.toUtf8());
        hash.addData(QByteArrayView("\n", 1));
    }
    return QStringLiteral(".folder-") + QString::fromLatin1(hash.result().toHex().left(32)) + QStringLiteral(".meta");
}

} // namespace

TransferReceiver::ReceivePaths TransferReceiver::_reserveReceivePaths(const QString &folder,
                                                                            const QString &cleanedName,
                                                                            const QString &key,
                                                                            const FolderPlace &place)
{
    ReceivePaths paths;
    paths.partPath = partPathOf(folder, key);
    const QString sidePath = sidePathOf(folder, key);

    if (entryExists(sidePath)) {
        const std::optional<QString> stored = readStoredText(sidePath);
        if (stored && isTrustedStoredPath(folder, *stored, place.segments)) {
            paths.finalPath = *stored;
            return paths;
        }
        qCWarning(lcTransfer) << "Side file" << sidePath << "names no file of the receive folder; reserving a new name";
    }
    paths.finalPath = place.segments.isEmpty() ? uniquePath(folder, cleanedName)
                                               : _reserveInFolder(folder, cleanedName, place);
    writeSideFile(sidePath, paths.finalPath);
    return paths;
}

QString TransferReceiver::_reserveInFolder(const QString &folder, const QString &cleanedName,
                                           const FolderPlace &place)
{
    using namespace received_folders;
    const FolderHandle root = openReceiveFolder(folder);
    QStringList segments = place.segments;
    segments[0] = _chooseTopFolder(folder, root.fd(), place);
    const FolderHandle target = openFolderBelow(root.fd(), segments, folder);
    const QString shown = folder + QLatin1Char('/') + segments.join(QLatin1Char('/'));
    return shown + QLatin1Char('/') + freeNameIn(target.fd(), cleanedName, shown);
}

QString TransferReceiver::_chooseTopFolder(const QString &folder, int root, const FolderPlace &place)
{
    const QString recordPath = folder + QLatin1Char('/') + topFolderRecordName(place);
    if (entryExists(recordPath)) {
        const std::optional<QString> chosen = readStoredText(recordPath);
        if (chosen && isReceivedName(*chosen))
            return *chosen;
        qCWarning(lcTransfer) << "Folder record" << recordPath << "names no folder; choosing anew";
    }
    const QString top = place.segments.value(0);
    for (int n = 0; n <= kMaxUniqueNameAttempts; ++n) {
        // Folders are numbered at the end: "photos.2024" becomes "photos.2024-1".
        const QString candidate = n == 0 ? top : top + QLatin1Char('-') + QString::number(n);
        if (received_folders::makeFolder(root, candidate, folder)) {
            writeSideFile(recordPath, candidate);
            return candidate;
        }
    }
    throw FileSystemError(QStringLiteral("No free folder name for %1 in %2").arg(top, folder));
}

std::optional<TransferReceiver::FileIdentity> TransferReceiver::_identityAt(int dirFd, const QString &name,
                                                                              const QString &path)
{
    struct stat info {};
    if (::fstatat(dirFd, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FileIdentity{path, static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)};
}

QCoro::Task<QString> TransferReceiver::_finalizePartialFile(QString finalPath, QString partPath,
                                                               QString folder, QString key, UnwrittenTail last)
{
    QPointer<TransferReceiver> guard(this);
    const auto found = _completedFiles.constFind(key);
    const std::optional<FileIdentity> earlier =
        found != _completedFiles.cend() ? std::optional<FileIdentity>(*found) : std::nullopt;
    // The job takes the bytes, never their owner: last is let go here, on the event loop,
    // once the job is done (a buffer lease goes back to its pool on this thread only).
    const FileIdentity placed = co_await runOnPool(&_pathWork, [=, data = last.data, length = last.length] {
        if (data) // even with no bytes: the partial file of an empty file is made here
            appendToFile(partPath, data, length);
        return _movePartialIntoPlace(finalPath, partPath, folder, key, earlier);
    });
    if (guard) {
        _completedFiles.insert(key, placed);
        _rememberReservedName(sidePathOf(folder, key), placed.path);
    }
    co_return placed.path;
}

TransferReceiver::FileIdentity TransferReceiver::_movePartialIntoPlace(const QString &finalPath,
                                                                           const QString &partPath,
                                                                           const QString &folder, const QString &key,
                                                                           const std::optional<FileIdentity> &earlier)
{
    using namespace received_folders;
    // Only a regular partial file is moved into place; a link planted there is not.
    if (!workingFileLength(partPath))
        throw FileSystemError(QStringLiteral("Cannot move %1: not a regular file").arg(partPath));
    // The partial file lies in the receive folder; the file goes to its folder below it,
    // reached level by level without following a link.
    const FolderHandle root = openReceiveFolder(folder);
    const QString partName = QFileInfo(partPath).fileName();
    const QStringList between = foldersBetween(folder, finalPath);
    const FolderHandle target = openFolderBelow(root.fd(), between, folder);
    const QString shown = between.isEmpty() ? folder : folder + QLatin1Char('/') + between.join(QLatin1Char('/'));
    const QString name = QFileInfo(finalPath).fileName();
    const auto placedAt = [&](const QString &placed) {
        const QString path = shown + QLatin1Char('/') + placed;
        return _identityAt(target.fd(), placed, path).value_or(FileIdentity{path, 0, 0});
    };

    const auto standing = _identityAt(target.fd(), name, finalPath);
    if (standing && earlier && earlier->path == finalPath && earlier->device == standing->device
        && earlier->inode == standing->inode) {
        // The key's own earlier result is replaced in one step.
        if (::renameat(root.fd(), QFile::encodeName(partName).constData(), target.fd(),
                       QFile::encodeName(name).constData()) != 0)
            throwFileError(QStringLiteral("Cannot move the received file to"), finalPath, errno);
        return placedAt(name);
    }
    if (!standing && moveWithoutReplacing(root.fd(), partName, target.fd(), name, shown))
        return placedAt(name);
    // Nothing that stands at a path is ever replaced here: when the reserved name is
    // taken, the file gets a fresh one, which the side file then records.
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString fresh = freeNameIn(target.fd(), name, shown);
        if (moveWithoutReplacing(root.fd(), partName, target.fd(), fresh, shown)) {
            writeSideFile(sidePathOf(folder, key), shown + QLatin1Char('/') + fresh);
            return placedAt(fresh);
        }
    }
    throw FileSystemError(QStringLiteral("Cannot find a free name for %1").arg(finalPath));
}

QCoro::Task<QString> TransferReceiver::placeReceivedFile(ReceivePaths paths, QString folder, QString key,
                                                             ReceivedFile entry, UnwrittenTail last)
{
    QPointer<TransferReceiver> guard(this);
    entry.path = co_await _finalizePartialFile(paths.finalPath, paths.partPath, folder, key, std::move(last));
    if (!guard || !_historyService)
        co_return entry.path;
    // The file is in place whatever happens to its history entry: a history that cannot be
    // saved keeps the entry in memory and writes it with its next save that succeeds.
    try {
        co_await _historyService->add(entry);
    } catch (const RecoverableError &e) {
        if (!guard)
            co_return entry.path;
        qCWarning(lcTransfer).noquote() << "History entry of" << entry.path << "not saved yet:" << e.message();
        _logService.warning(QStringLiteral("History not saved"),
                            {{QStringLiteral("file"), entry.fileName}, {QStringLiteral("error"), e.message()}});
    }
    co_return entry.path;
}

QCoro::Task<> TransferReceiver::_completeUpload(TransferTask base, ReceivePaths paths, QString folder,
                                                   QString key, QString name, QString peer, qint64 length,
                                                   UnwrittenTail last)
{
    QPointer<TransferReceiver> guard(this);
    const QString finalPath =
        co_await placeReceivedFile(paths, folder, key, receivedEntry(base, name, length, peer), std::move(last));
    if (!guard)
        co_return;
    _storeTask(base.copyWith(TransferStatus::completed, savedAt(length, finalPath, std::max(base.totalBytes, length))));
    startDetached([](QString path) -> QCoro::Task<> { co_await saveMediaCopy(path); }(finalPath), "media copy");
}

ReceivedFile TransferReceiver::receivedEntry(const TransferTask &task, const QString &name, qint64 length,
                                            const QString &peer)
{
    ReceivedFile entry{task.id, name, QString(), length, Timestamp::now(), peer};
    entry.folder = task.folderText();
    entry.batch = task.batchText();
    return entry;
}

QCoro::Task<std::optional<QString>> TransferReceiver::saveMediaCopy(QString path)
{
    try {
        co_await MediaLibraryService::instance().saveToLibrary(path);
    } catch (const RecoverableError &e) {
        co_return e.message();
    }
    co_return std::nullopt;
}

TransferReceiver::UploadQuery TransferReceiver::_uploadQuery(const HttpRequest &request)
{
    return UploadQuery{
        safeTransferId(request.queryValue(protocol::query::kId)),
        safeFileName(request.queryValue(protocol::query::kName)),
        wholeNumber(request.queryValue(protocol::query::kSize)).value_or(request.contentLength.value_or(0)),
        wholeNumber(request.queryValue(protocol::query::kOffset)).value_or(0),
        safeFolderSegments(request.queryValue(protocol::query::kPath)),
        safeBatchId(request.queryValue(protocol::query::kBatch)),
    };
}

QCoro::Task<TransferReceiver::UploadTarget> TransferReceiver::_uploadTarget(UploadQuery query, QString peer,
                                                                             TransferTask base)
{
    if (!query.folder)
        throw HttpError(400, folderOutOfBoundsText());
    const QString folder = receiveDirectory();
    const ReceivePaths paths =
        co_await resumableReceivePaths(folder, query.name, query.key, FolderPlace{*query.folder, query.batch, peer});
    co_return UploadTarget{folder, paths, taskInFolder(std::move(base), folder, paths, query.batch)};
}

TransferTask TransferReceiver::taskInFolder(TransferTask task, const QString &folder, const ReceivePaths &paths,
                                             const QString &batch)
{
    const QStringList between = received_folders::foldersBetween(folder, paths.finalPath);
    if (between.isEmpty())
        return task;
    task.folder = between.join(QLatin1Char('/'));
    task.batch = batch;
    return task;
}

bool TransferReceiver::_completedAlready(const TransferTask &base, qint64 offset, const ReceivePaths &paths)
{
    if (offset < base.totalBytes)
        return false;
    const auto finalLength = workingFileLength(paths.finalPath);
    if (!finalLength)
        return false;
    _storeTask(base.copyWith(TransferStatus::completed, savedAt(*finalLength, paths.finalPath)));
    return true;
}

QCoro::Task<HttpResponse> TransferReceiver::handleUploadStatus(HttpRequest &request)
{
    try {
        const UploadQuery query = _uploadQuery(request);
        const QString key = query.key;
        const ReceivePaths paths =
            (co_await _uploadTarget(query, request.remoteAddressText(), TransferTask())).paths;
        // An accepted chunk still being written counts: the answer is what the file will hold.
        if (_pendingAppends.contains(key)) {
            const QFuture<void> pending = _pendingAppends.value(key).done;
            co_await pending;
        }
        qint64 length = 0;
        if (const auto finalLength = workingFileLength(paths.finalPath))
            length = *finalLength;
        else if (const auto partLength = workingFileLength(paths.partPath))
            length = *partLength;
        co_return HttpResponse::text(200, QString::number(length));
    } catch (const RecoverableError &e) {
        co_return HttpResponse::text(failureStatus(e), e.message());
    }
}

namespace {

// Reads a chunk's body into body and, for a sealed chunk, opens it in place (the clear
// bytes overwrite the ciphertext) while it arrives: the event loop reads, and each time
// more whole blocks are in, one opening at a time runs on the pool, so the tag check is
// about all that is left after the last byte. The storage of a body of known length stays
// put once its first piece is in; the opening work shares the body and the opener, so both
// outlive a request that ends while a piece is being opened. A body of unknown length, and
// a small one, is opened at its end. Completes with the length of the clear data, which
// starts at clearOffset(opener) in body.
QCoro::Task<qint64> readChunkBody(HttpRequest &request, std::shared_ptr<QByteArray> body,
                                  std::shared_ptr<EncryptionService::ChunkOpener> opener)
{
    // What is left at the end is opened on the event loop when it is this small (usually
    // the last piece; a small chunk as a whole); a larger rest goes to the pool.
    constexpr qsizetype kOpenOnEventLoop = 256 * 1024;
    body->resize(0);
    const bool openAlongside = opener && request.contentLength && *request.contentLength > kOpenOnEventLoop;
    QFuture<void> opening;
    qsizetype handedOut = 0;
    while (co_await request.readMoreBody(*body, TransferReceiver::kMaxChunkBodyBytes)) {
        if (!openAlongside || (opening.isValid() && !opening.isFinished()))
            continue;
        const qsizetype end = EncryptionService::ChunkOpener::wholeBlocksEnd(body->size());
        if (end <= handedOut)
            continue;
        opening.waitForFinished(); // the last opening's work happens before the next one
        char *data = body->data();
        if (handedOut == 0)
            opener->advance(data, EncryptionService::kOverhead); // the chunk key, on this thread
        handedOut = end;
        opening = QtConcurrent::run([keep = body, opener, data, end] {
            Q_UNUSED(keep);
            const ReleaseCipherState release;
            try {
                opener->advance(data, end);
            } catch (const RecoverableError &) {
                // The piece stays unopened; finish() meets the failure and reports it.
            }
        });
    }
    if (opening.isValid() && !opening.isFinished())
        co_await opening;
    opening.waitForFinished();
    if (!opener)
        co_return body->size();
    char *data = body->data();
    const qsizetype length = body->size();
    if (length - handedOut <= kOpenOnEventLoop)
        co_return opener->finish(data, length);
    co_return co_await runOnPool([keep = body, opener, data, length] {
        Q_UNUSED(keep);
        const ReleaseCipherState release;
        return opener->finish(data, length);
    });
}

} // namespace

QCoro::Task<std::optional<qint64>> TransferReceiver::_offsetMismatch(QString key, QString partPath, qint64 offset)
{
    QPointer<TransferReceiver> guard(this);
    // A chunk still being appended counts with the length the file will have.
    const auto pending = _pendingAppends.constFind(key);
    const qint64 expected = pending != _pendingAppends.cend() ? pending->endLength
                                                               : workingFileLength(partPath).value_or(0);
    if (offset == expected)
        co_return std::nullopt;
    // The sender continues from what the file really holds.
    if (pending != _pendingAppends.cend()) {
        const QFuture<void> done = pending->done;
        co_await done;
        if (!guard)
            co_return std::nullopt;
    }
    co_return workingFileLength(partPath).value_or(0);
}

QCoro::Task<HttpResponse> TransferReceiver::handleChunkUpload(HttpRequest &request)
{
    QPointer<TransferReceiver> guard(this);
    // A body over the bound is refused before anything is looked at or written.
    if (request.contentLength && *request.contentLength > kMaxChunkBodyBytes)
        co_return HttpResponse::text(413, QStringLiteral("Chunk larger than %1 bytes").arg(kMaxChunkBodyBytes));

    const UploadQuery query = _uploadQuery(request);
    const QString taskId = taskIdFor(query.key);
    const QString peer = request.remoteAddressText();
    const TransferTask base = _board.contains(taskId) ? _board.value(taskId)
                                                           : newReceivingTask(taskId, peer, query.name, query.size);
    _storeTask(base.copyWith(TransferStatus::transferring));

    try {
        const UploadTarget target = co_await _uploadTarget(query, peer, base);
        if (!guard)
            co_return HttpResponse::empty(503);
        if (_completedAlready(target.base, query.offset, target.paths))
            co_return HttpResponse::text(200, QStringLiteral("ok"));

        // The offset is checked before the body is read or opened.
        const std::optional<qint64> mismatch = co_await _offsetMismatch(query.key, target.paths.partPath, query.offset);
        if (!guard)
            co_return HttpResponse::empty(503);
        if (mismatch) {
            _storeTask(target.base.copyWith(TransferStatus::paused, progressTo(*mismatch)));
            co_return HttpResponse::text(409, QString::number(*mismatch));
        }
        co_return co_await _receiveChunkBody(request, target, query, peer);
    } catch (const RecoverableError &e) {
        if (!guard)
            co_return HttpResponse::empty(503);
        const QString error = e.message();
        _storeTask(base.copyWith(TransferStatus::failed, progressWithText(_board.transferredBytes(taskId), error)));
        _logService.error(QStringLiteral("Chunk upload failed"),
                          {{QStringLiteral("peer"), peer}, {QStringLiteral("file"), query.name},
                           {QStringLiteral("error"), error}});
        co_return HttpResponse::text(failureStatus(e), error);
    }
}

QCoro::Task<HttpResponse> TransferReceiver::_receiveChunkBody(HttpRequest &request, UploadTarget target,
                                                                 UploadQuery query, QString peer)
{
    QPointer<TransferReceiver> guard(this);
    const bool sealed = request.queryValue(protocol::query::kEncrypted) == protocol::query::kFlagSet;
    const QString senderKey = request.queryValue(protocol::query::kSenderKey).value_or(QString());
    if (sealed && senderKey.isEmpty())
        throw TransferError("missing sender key");
    std::shared_ptr<EncryptionService::ChunkOpener> opener;
    if (sealed)
        opener = std::make_shared<EncryptionService::ChunkOpener>(
            _encryption, query.offset, EncryptionService::decodePeerKey(senderKey), query.key);

    // The body's memory comes out of the receiver's budget; without room, the sender is
    // asked to come again and nothing is written.
    std::shared_ptr<ChunkBufferPool::Lease> lease = co_await _chunkBuffers->acquire(
        net::HttpServer::peerKey(request.remoteAddress), request.contentLength.value_or(kMaxChunkBodyBytes));
    if (!guard)
        co_return HttpResponse::empty(503);
    if (!lease) {
        _storeTask(target.base.copyWith(TransferStatus::paused));
        co_return HttpResponse::text(503, QString::fromLatin1(kBusyMessage));
    }
    auto body = std::make_shared<QByteArray>(std::move(lease->buffer()));
    const qint64 plainLength = co_await readChunkBody(request, body, opener);
    if (!guard)
        co_return HttpResponse::empty(503);
    lease->buffer() = std::move(*body);
    co_return co_await _acceptChunk(target.base, target.paths, target.folder, query.key, query.name, peer,
                                    query.offset, std::move(lease), opener ? EncryptionService::kOverhead : 0,
                                    plainLength);
}

QCoro::Task<HttpResponse> TransferReceiver::_acceptChunk(TransferTask base, ReceivePaths paths, QString folder,
                                                            QString key, QString name, QString peer, qint64 offset,
                                                            std::shared_ptr<ChunkBufferPool::Lease> lease,
                                                            qsizetype plainStart, qint64 plainLength)
{
    QPointer<TransferReceiver> guard(this);
    // The previous chunk of this transfer may still be on its way into the partial file;
    // only once it is in is the file looked at.
    if (_pendingAppends.contains(key)) {
        const QFuture<void> previous = _pendingAppends.value(key).done;
        co_await previous;
        if (!guard)
            co_return HttpResponse::empty(503);
    }
    const qint64 current = workingFileLength(paths.partPath).value_or(0);
    if (_busyKeys->contains(key)) {
        // Another request of this transfer is writing the partial file right now.
        co_return HttpResponse::text(409, QString::number(current));
    }
    if (offset != current) {
        _storeTask(base.copyWith(TransferStatus::paused, progressTo(current)));
        co_return HttpResponse::text(409, QString::number(current));
    }
    // The key stays claimed until the bytes are in the partial file (and, for the last
    // chunk, until the file is in place), so no other route writes it meanwhile.
    auto claim = std::make_shared<KeyClaim>(_busyKeys, key);
    const QString partPath = paths.partPath;
    const char *plain = lease->buffer().constData() + plainStart;
    const qint64 newLength = current + plainLength;
    if (newLength < base.totalBytes) {
        // Accepted: the sender may send the next chunk while this one is written. A write
        // that fails leaves the partial file short, so the next chunk gets 409 and the
        // sender continues from what the file really holds.
        QFuture<QString> append = QtConcurrent::run([partPath, plain, plainLength]() -> QString {
            try {
                appendToFile(partPath, plain, plainLength);
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        });
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        _pendingAppends.insert(key, PendingAppend{done, done->future(), newLength});
        startDetached(_finishAppend(key, base.id, peer, name, append, std::move(claim), std::move(lease), done),
                      "chunk append");
        _storeTask(base.copyWith(TransferStatus::transferring, progressTo(newLength)));
        co_return HttpResponse::text(200, QString::number(newLength));
    }

    // The last chunk is appended by the job that moves the file into place: one trip off
    // the event loop instead of two.
    UnwrittenTail last{plain, plainLength, std::move(lease)};
    co_await _completeUpload(base, paths, folder, key, name, peer, newLength, std::move(last));
    if (!guard)
        co_return HttpResponse::empty(503);
    _logService.info(QStringLiteral("Chunk upload completed"),
                     {{QStringLiteral("peer"), peer}, {QStringLiteral("file"), name},
                      {QStringLiteral("bytes"), newLength}});
    co_return HttpResponse::text(200, QStringLiteral("ok"));
}

QCoro::Task<> TransferReceiver::_finishAppend(QString key, QString taskId, QString peer, QString name,
                                                 QFuture<QString> append, std::shared_ptr<KeyClaim> claim,
                                                 std::shared_ptr<ChunkBufferPool::Lease> lease,
                                                 std::shared_ptr<QPromise<void>> done)
{
    QPointer<TransferReceiver> guard(this);
    const QString error = co_await append;
    // The key and the buffer are free before anyone waiting for this append goes on.
    claim.reset();
    lease.reset();
    if (guard && _pendingAppends.contains(key) && _pendingAppends.value(key).promise == done)
        _pendingAppends.remove(key);
    done->finish();
    if (!guard || error.isEmpty())
        co_return;
    if (_board.contains(taskId)) {
        const TransferTask task = _board.value(taskId);
        _storeTask(task.copyWith(TransferStatus::failed, progressWithText(task.transferredBytes, error)));
    }
    _logService.error(QStringLiteral("Chunk upload failed"),
                      {{QStringLiteral("peer"), peer}, {QStringLiteral("file"), name},
                       {QStringLiteral("error"), error}});
}

QCoro::Task<HttpResponse> TransferReceiver::handlePlainUpload(HttpRequest &request)
{
    QPointer<TransferReceiver> guard(this);
    const UploadQuery query = _uploadQuery(request);
    const QString peer = request.remoteAddressText();
    const TransferTask first = newReceivingTask(newUuid(), peer, query.name, query.size);
    _storeTask(first);

    std::optional<KeyClaim> claim;
    try {
        const UploadTarget target = co_await _uploadTarget(query, peer, first);
        if (!guard)
            co_return HttpResponse::empty(503);
        const TransferTask &base = target.base;
        if (_completedAlready(base, query.offset, target.paths))
            co_return HttpResponse::text(200, QStringLiteral("ok"));
        std::shared_ptr<ChunkBufferPool::Lease> lease = co_await _chunkBuffers->acquire(
            net::HttpServer::peerKey(request.remoteAddress), kUploadPiece);
        if (!guard)
            co_return HttpResponse::empty(503);
        if (!lease) {
            _storeTask(base.copyWith(TransferStatus::paused));
            co_return HttpResponse::text(503, QString::fromLatin1(kBusyMessage));
        }
        const qint64 current = workingFileLength(target.paths.partPath).value_or(0);
        if (query.offset != current || _busyKeys->contains(query.key)) {
            _storeTask(base.copyWith(TransferStatus::failed, progressWithText(current, transfer_texts::kOffsetMismatch)));
            co_return HttpResponse::text(409, QString::number(current));
        }
        claim.emplace(_busyKeys, query.key);
        const BodyWritten written = co_await _writeBodyToPart(request, target.paths.partPath, lease->buffer(), base, current);
        if (!guard)
            co_return HttpResponse::empty(503);
        lease.reset();

        const qint64 newLength = current + written.bytes;
        if (newLength < base.totalBytes || written.connectionLost) {
            _storeTask(base.copyWith(TransferStatus::paused, progressTo(newLength)));
            co_return HttpResponse::text(202, QStringLiteral("partial"));
        }
        co_await _completeUpload(base, target.paths, target.folder, query.key, query.name, peer, newLength);
        if (!guard)
            co_return HttpResponse::empty(503);
        co_return HttpResponse::text(200, QStringLiteral("ok"));
    } catch (const RecoverableError &e) {
        if (!guard)
            co_return HttpResponse::empty(503);
        _storeTask(first.copyWith(TransferStatus::failed, progressWithText(_board.transferredBytes(first.id), e.message())));
        co_return HttpResponse::text(failureStatus(e), e.message());
    }
}

QCoro::Task<TransferReceiver::BodyWritten> TransferReceiver::_writeBodyToPart(HttpRequest &request, QString partPath,
                                                                               QByteArray &buffer, TransferTask base,
                                                                               qint64 current)
{
    QPointer<TransferReceiver> guard(this);
    QFile part;
    openForAppend(part, partPath);
    if (buffer.size() < kUploadPiece)
        buffer.resize(kUploadPiece);
    BodyWritten written;
    for (;;) {
        qsizetype n = 0;
        try {
            n = co_await request.readBody(buffer.data(), kUploadPiece);
        } catch (const SocketError &) {
            written.connectionLost = true; // what arrived stays for a later continuation
        }
        if (!guard)
            co_return written;
        if (written.connectionLost || n == 0)
            break;
        if (part.write(buffer.constData(), n) != n)
            throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(partPath, part.errorString()));
        written.bytes += n;
        _storeTask(base.copyWith(TransferStatus::transferring, progressTo(current + written.bytes)));
    }
    part.close();
    if (part.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(partPath, part.errorString()));
    co_return written;
}

} // namespace ferlox
