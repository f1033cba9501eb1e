// The receiving half of direct transfers: upload routes, the partial and side files, the
// clean-up of names and ids that peers send, and the completion of a received file.
#include "services/transfer/http_transfer_service.h"
#include "services/transfer/http_transfer_files.h"

#include "models/received_file.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/history/received_history_service.h"
#include "services/media/media_library_service.h"
#include "services/security/encryption_service.h"
#include "support/async.h"
#include "support/errors.h"

#include <QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace ferlox {

using net::HttpRequest;
using net::HttpResponse;

using namespace transfer_files;

namespace {

TaskChanges failedWith(qint64 transferred, const QString &error)
{
    TaskChanges changes = progressTo(transferred);
    changes.errorMessage = error;
    return changes;
}

// totalBytes stays unset unless the caller gives a total. The upload handlers pass the larger of
// the announced total and the received length: with 100 announced and 120 received the task ends
// at 120 of 120, not at 120 of 100.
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

// Whether anything (a file, a folder, a link, even a dangling one) stands at path; a check
// that fails for another reason than absence is an error.
bool entryExists(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return true;
    // ENOTDIR means that a parent in the path is no folder, so nothing can stand there. Other
    // errors, such as a refused permission, leave the question open; taking them for absence would
    // let _uniquePath hand out a name that is taken.
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    throwFileError(QStringLiteral("Cannot look at"), path, errno);
}

// The content is the bare path in UTF-8 without a line end, since _resumableReceivePaths compares
// the whole content with a path. QSaveFile writes to a temporary file and puts it in place on
// commit, so a failure before that leaves an earlier side file as it was.
void writeSideFile(const QString &sidePath, const QString &finalPath)
{
    QSaveFile file(sidePath);
    const QByteArray content = finalPath.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(sidePath, file.errorString()));
}

} // namespace

namespace transfer_files {

TaskChanges progressTo(qint64 transferred)
{
    TaskChanges changes;
    changes.transferredBytes = transferred;
    return changes;
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The upload handlers put value_or behind this, so text that is no number counts there as if the
// parameter had not been sent. A value beyond 64 bits, such as "9223372036854775808", fails in
// toLongLong and gives no value either.
std::optional<qint64> wholeNumber(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    // toLongLong skips blanks around the number, so " 12" gets this far with the value 12; this
    // loop then refuses it. "-5" and "+7" pass, as a sign is allowed at index 0 only.
    for (qsizetype i = 0; i < text->size(); ++i) {
        const QChar c = text->at(i);
        if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+'))))
            return std::nullopt;
    }
    return value;
}

std::optional<qint64> fileLength(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throwFileError(QStringLiteral("Cannot look at"), path, errno);
    }
    // A folder or a device counts as no file, the same answer as for absence.
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<qint64>(info.st_size);
}

// The file is opened unbuffered, so a failed write shows at the piece that caused it. A length of
// 70000 goes out as 32768, 32768 and 4464 bytes. When a later piece fails, the earlier ones stay
// in the file, so callers must take the next offset from the file's real length and not from what
// they meant to write.
void appendToFile(const QString &path, const char *data, qsizetype length)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        throw FileSystemError(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    for (qsizetype done = 0; done < length;) {
        const qsizetype piece = std::min(kFileWritePiece, length - done);
        if (file.write(data + done, piece) != piece)
            throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
        done += piece;
    }
    // Closing can fail too, so the error is looked at once more afterwards; otherwise such a chunk
    // would pass as written.
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

} // namespace transfer_files

// Drops every character but ASCII letters, digits, "_" and "-", so "ab/../c-1" becomes "abc-1".
// Without dots and slashes the key stays one part of ".K.part" and ".K.meta", and keyOfWorkingFile
// can read it back up to the next dot. Ids that differ only in dropped characters share one key.
// An id that is absent or has nothing left gets a new UUID, whose hex digits and hyphens keep the
// same rule; such a transfer cannot be found again by a later request.
QString HttpTransferService::_safeTransferId(const std::optional<QString> &id)
{
    if (!id)
        return newUuid();
    QString key;
    key.reserve(id->size());
    for (const QChar c : *id) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-')
            key.append(c);
    }
    key = key.trimmed();
    return key.isEmpty() ? newUuid() : key;
}

// This must stay the same test as working_files::isWorkingFileName, by which the storage service
// counts and clears temporary files. Were this one narrower, a received file could keep a name
// that the service then deletes.
bool HttpTransferService::_isWorkingFileName(const QString &name)
{
    return name.startsWith(QLatin1Char('.'))
           && (name.endsWith(QLatin1String(".part")) || name.endsWith(QLatin1String(".meta")));
}

// The order of the steps matters: decoding comes first, so that a separator hidden as an escape is
// seen by the replacement after it. "a%2Fb.txt" becomes "a/b.txt" and then "a_b.txt". The tests
// for special names come last because the earlier steps can produce such names.
QString HttpTransferService::_safeFileName(const std::optional<QString> &name)
{
    QString text = name.value_or(QString());
    // Percent-decode once more. A name that does not decode (a "%" without two hex digits
    // after it, or bytes that are not UTF-8) is kept as it came.
    {
        static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
        // "100%.txt" has a "%" without two hex digits after it and skips decoding altogether;
        // "a%20b.txt" becomes "a b.txt".
        if (!badEscape.match(text).hasMatch()) {
            const QByteArray bytes = QByteArray::fromPercentEncoding(text.toUtf8());
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = decoder(bytes);
            if (!decoder.hasError())
                text = decoded;
        }
    }
    static const QRegularExpression forbidden(QStringLiteral("[/\\\\:*?\"<>|]"));
    text.replace(forbidden, QStringLiteral("_"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    text.replace(blanks, QStringLiteral(" "));
    text = text.trimmed();
    // This runs after trimming, so " .. " is caught as well as "..". Both stand for folders and
    // could not be used as a file name.
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return QStringLiteral("received-file");
    // A received file never takes the name of a transfer's working file.
    if (_isWorkingFileName(text))
        text.prepend(QLatin1Char('_'));
    return text;
}

// The number goes before the last extension: "photo.jpg" becomes "photo-1.jpg", and "a.tar.gz"
// becomes "a.tar-1.gz". A dot at index 0 starts no extension, so ".notes" becomes ".notes-1". The
// name is only looked up, not created, so it can be taken before the caller uses it;
// _finalizePartialFile therefore checks again when it moves the file.
QString HttpTransferService::_uniquePath(const QString &folder, const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString candidate = folder + QLatin1Char('/') + name;
    for (qint64 n = 1; entryExists(candidate); ++n)
        candidate = folder + QLatin1Char('/') + stem + QLatin1Char('-') + QString::number(n) + extension;
    return candidate;
}

// Matches on parts of the error text, so the two known cases must keep their wording to be found.
// Only the general answer at the end includes the error itself.
QString HttpTransferService::_mediaSaveHint(const QString &error)
{
    if (error.contains(QLatin1String("photos_denied")))
        return QStringLiteral("已保存到 App。请在系统设置允许照片权限，或点分享/导出保存到文件。");
    if (error.contains(QLatin1String("PHPhotosErrorDomain error 3302")))
        return QStringLiteral("已保存到 App。此视频格式暂时无法写入相册，可点分享/导出保存到文件。");
    return QStringLiteral("已保存到 App，但写入相册失败：") + error + QStringLiteral("。可点分享/导出保存到文件。");
}

// Fixes the final name of a transfer key at the first request that asks, be it a status query or
// an upload. Later requests get the stored name back, even when they send another name. There is
// no await between the look at the side file and its writing, so no other request on the event
// loop can reserve a name for the same key in between.
QCoro::Task<HttpTransferService::ReceivePaths>
HttpTransferService::_resumableReceivePaths(QString folder, QString cleanedName, QString key)
{
    ReceivePaths paths;
    paths.partPath = folder + QStringLiteral("/.") + key + QStringLiteral(".part");
    const QString sidePath = folder + QStringLiteral("/.") + key + QStringLiteral(".meta");

    if (entryExists(sidePath)) {
        QFile side(sidePath);
        if (!side.open(QIODevice::ReadOnly))
            throw FileSystemError(QStringLiteral("Cannot read %1: %2").arg(sidePath, side.errorString()));
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString stored = decoder(side.readAll());
        // The stored path is trusted only when it names a direct child of the receive
        // folder that is no transfer's working file.
        const QString storedName = QFileInfo(stored).fileName();
        // The path is rebuilt from the folder and the last name and must match exactly. With the
        // folder "/data/in", "/data/in/a.jpg" passes, while "/data/in/sub/a.jpg" does not, as it
        // would have to read "/data/in/a.jpg". A side file written for another receive folder
        // fails the same way, and its content is then replaced below.
        const bool trusted = !decoder.hasError() && !storedName.isEmpty()
                             && stored == folder + QLatin1Char('/') + storedName
                             && storedName != QLatin1String(".") && storedName != QLatin1String("..")
                             && !_isWorkingFileName(storedName) && !stored.contains(QChar(0));
        if (trusted) {
            paths.finalPath = stored;
            co_return paths;
        }
        qCWarning(lcTransfer) << "Side file" << sidePath << "names no file of the receive folder; reserving a new name";
    }
    paths.finalPath = _uniquePath(folder, cleanedName);
    writeSideFile(sidePath, paths.finalPath);
    co_return paths;
}

// Device and inode tell the file itself apart from its name, so a different file put under the
// same name can be noticed. Any failure gives no value, which _finalizePartialFile treats as not
// being the key's own result.
std::optional<HttpTransferService::FileIdentity> HttpTransferService::_identityOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileIdentity{path, static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)};
}

// Moves the complete partial file to its final name and gives the name it really got, which can
// differ from finalPath. Two keys may both have reserved "a.jpg" while neither file existed: the
// first to finish gets it, the second finds it taken, moves to "a-1.jpg" and has its side file
// rewritten. Callers must go on with the returned path.
QCoro::Task<QString> HttpTransferService::_finalizePartialFile(QString finalPath, QString partPath,
                                                               QString folder, QString key)
{
    QString target = finalPath;
    if (entryExists(target)) {
        const auto standing = _identityOf(target);
        const auto earlier = _completedFiles.constFind(key);
        // The path, device and inode must all agree with what was recorded when this key last
        // completed. If any differs, or nothing was recorded, the standing file is kept and the
        // new one gets another name.
        const bool ownEarlierResult = standing && earlier != _completedFiles.cend()
                                      && earlier->path == target && earlier->device == standing->device
                                      && earlier->inode == standing->inode;
        if (ownEarlierResult) {
            // The key's own earlier result is replaced in one step.
            if (::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(target).constData()) != 0)
                throwFileError(QStringLiteral("Cannot move the received file to"), target, errno);
            // The partial file's inode now stands at the target, so the record is renewed. If it
            // cannot be read, zeros are stored with the path, and a later match with a real file
            // fails, which leads to a fresh name.
            _completedFiles.insert(key, _identityOf(target).value_or(FileIdentity{target, 0, 0}));
            co_return target;
        }
        target = QString();
    }
    // Nothing that stands at a path is ever replaced here: when the reserved name is
    // taken, the file gets a fresh one, which the side file then records.
    const QString name = QFileInfo(finalPath).fileName();
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (target.isEmpty())
            target = _uniquePath(folder, name);
        // Unlike the system's rename used above, QFile::rename refuses a target that exists. A
        // name taken since _uniquePath looked therefore gives false instead of overwriting that
        // file.
        if (QFile::rename(partPath, target)) {
            if (target != finalPath)
                writeSideFile(folder + QStringLiteral("/.") + key + QStringLiteral(".meta"), target);
            _completedFiles.insert(key, _identityOf(target).value_or(FileIdentity{target, 0, 0}));
            co_return target;
        }
        // With nothing at the target, the move failed for a reason that another name would not
        // cure, so it is reported at once. If something stands there, the next round picks a new
        // name.
        if (!entryExists(target))
            throw FileSystemError(QStringLiteral("Cannot move the received file to %1").arg(target));
        target = QString();
    }
    throw FileSystemError(QStringLiteral("Cannot find a free name for %1").arg(finalPath));
}

// Turns a recoverable failure into a returned text; no value means the copy was saved. The upload
// handlers start this after the task is stored as completed and drop the text, so a refused copy
// changes neither the task nor the reply.
QCoro::Task<std::optional<QString>> HttpTransferService::_saveMediaCopy(QString path)
{
    try {
        co_await MediaLibraryService::instance().saveToLibrary(path);
    } catch (const RecoverableError &e) {
        co_return e.message();
    }
    co_return std::nullopt;
}

// A size that is missing or no number falls back to the request's content length and then to 0;
// such an offset counts as 0. With a total of 0, any chunk that is accepted completes the file.
HttpTransferService::UploadQuery HttpTransferService::_uploadQuery(const HttpRequest &request)
{
    return UploadQuery{
        _safeTransferId(request.queryValue(QStringLiteral("id"))),
        _safeFileName(request.queryValue(QStringLiteral("name"))),
        wholeNumber(request.queryValue(QStringLiteral("size"))).value_or(request.contentLength.value_or(0)),
        wholeNumber(request.queryValue(QStringLiteral("offset"))).value_or(0),
    };
}

// Answers a sender that has nothing left to send. With a total of 1000, offset 1000 is done if the
// final file stands, while offset 600 goes on to the normal upload. An offset at the end without a
// final file goes on too, so that a full partial file can still be moved to its name.
bool HttpTransferService::_completedAlready(const TransferTask &base, qint64 offset, const ReceivePaths &paths)
{
    if (offset < base.totalBytes)
        return false;
    const auto finalLength = fileLength(paths.finalPath);
    if (!finalLength)
        return false;
    _storeTask(base.copyWith(TransferStatus::completed, savedAt(*finalLength, paths.finalPath)));
    return true;
}

// Tells the sender where to continue: the final file's length if it stands, else that of the
// partial file, else 0. Asking also reserves the final name, through _resumableReceivePaths.
QCoro::Task<HttpResponse> HttpTransferService::_handleUploadStatus(HttpRequest &request)
{
    try {
        const QString folder = _receiveDirectory();
        const QString key = _safeTransferId(request.queryValue(QStringLiteral("id")));
        const QString name = _safeFileName(request.queryValue(QStringLiteral("name")));
        const ReceivePaths paths = co_await _resumableReceivePaths(folder, name, key);
        // An accepted chunk still being written counts: the answer is what the file will hold.
        if (_pendingAppends.contains(key)) {
            // The future is copied out of the map because _finishAppend may remove the entry while
            // this waits.
            const QFuture<QString> pending = _pendingAppends.value(key);
            co_await pending;
        }
        qint64 length = 0;
        if (const auto finalLength = fileLength(paths.finalPath))
            length = *finalLength;
        else if (const auto partLength = fileLength(paths.partPath))
            length = *partLength;
        co_return HttpResponse::text(200, QString::number(length));
    } catch (const RecoverableError &e) {
        co_return HttpResponse::text(500, e.message());
    }
}

// Takes one chunk of a transfer. The reply 200 carries the new length, or "ok" once the file is
// complete; 409 carries the length the partial file has, from which the sender should continue;
// 413 means too large a body, 500 another failure, and 503 that the service went away meanwhile.
QCoro::Task<HttpResponse> HttpTransferService::_handleChunkUpload(HttpRequest &request)
{
    // The service can be destroyed while this coroutine is suspended, and the pointer then reads
    // null. An await added here needs the same check before any member is used again.
    QPointer<HttpTransferService> guard(this);
    // A body over the bound is refused before anything is looked at or written.
    if (request.contentLength && *request.contentLength > kMaxChunkBodyBytes)
        co_return HttpResponse::text(413, QStringLiteral("Chunk larger than %1 bytes").arg(kMaxChunkBodyBytes));

    const auto [key, name, size, offset] = _uploadQuery(request);
    const bool sealed = request.queryValue(QStringLiteral("encrypted")) == QLatin1String("1");
    const QString senderKey = request.queryValue(QStringLiteral("senderKey")).value_or(QString());

    // One task stands for all chunks of a key, so the id is remembered across requests. While that
    // task is known its total comes from the first chunk, and a size sent with later chunks has no
    // effect.
    QString taskId = _receiveTaskIds.value(key);
    if (taskId.isEmpty()) {
        taskId = newUuid();
        _receiveTaskIds.insert(key, taskId);
    }
    const QString peer = request.remoteAddressText();
    const TransferTask base = _tasksById.contains(taskId) ? _tasksById.value(taskId)
                                                           : _newReceivingTask(taskId, peer, name, size);
    _storeTask(base.copyWith(TransferStatus::transferring));
    const qint64 total = base.totalBytes;

    QByteArray buffer;
    std::optional<KeyClaim> claim;
    try {
        const QString folder = _receiveDirectory();
        const ReceivePaths paths = co_await _resumableReceivePaths(folder, name, key);
        if (!guard)
            co_return HttpResponse::empty(503);

        if (_completedAlready(base, offset, paths))
            co_return HttpResponse::text(200, QStringLiteral("ok"));

        // The body is read and opened while the previous chunk of this transfer may still
        // be on its way into the partial file; only then is the file looked at. The chunk is
        // opened in place (the clear bytes overwrite the ciphertext) while it arrives: the
        // event loop reads, and each time more whole blocks are in, one opening at a time
        // runs on the pool, so the tag check is about all that is left after the last byte.
        // The storage of a body of known length stays put once its first piece is in; the
        // opening work shares the body and the opener, so both outlive a request that ends
        // while a piece is being opened. A body of unknown length is opened at its end.
        if (sealed && senderKey.isEmpty())
            throw TransferError("missing sender key");
        std::shared_ptr<EncryptionService::ChunkOpener> opener;
        if (sealed)
            opener = std::make_shared<EncryptionService::ChunkOpener>(
                *_encryptionService, offset, EncryptionService::decodePeerKey(senderKey), key);
        auto body = std::make_shared<QByteArray>(_takeBuffer());
        body->resize(0);
        const bool openAlongside = opener && request.contentLength;
        QFuture<void> opening;
        qsizetype handedOut = 0;
        while (co_await request.readMoreBody(*body, kMaxChunkBodyBytes)) {
            if (!guard)
                co_return HttpResponse::empty(503);
            // While one opening runs the loop only reads on, and the next opening takes all whole
            // blocks that came in meanwhile.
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
        // This waits without blocking the event loop. The call to waitForFinished after it then
        // returns at once, and it covers an opening that had already ended by itself.
        if (opening.isValid() && !opening.isFinished()) {
            co_await opening;
            if (!guard)
                co_return HttpResponse::empty(503);
        }
        opening.waitForFinished();
        // Must come after the last opening has ended, since that one writes into this storage
        // through a plain pointer. The move takes over the storage without copying it.
        buffer = std::move(*body);
        qint64 plainLength = buffer.size();
        if (opener) {
            // What is left is usually the last piece and is opened here; a large rest (a body
            // of unknown length, or pieces that came while the last opening ran) goes to the pool.
            constexpr qsizetype kOpenOnEventLoop = 256 * 1024;
            char *data = buffer.data();
            const qsizetype length = buffer.size();
            // If 3.9 MiB of a 4 MiB body were handed out, about 100 KiB are left and are opened
            // here. A 4 MiB body of unknown length has handedOut at 0 and goes to the pool whole,
            // so that the event loop is not held up.
            if (length - handedOut <= kOpenOnEventLoop) {
                plainLength = opener->finish(data, length);
            } else {
                plainLength = co_await runOnPool([opener, data, length] {
                    const ReleaseCipherState release;
                    return opener->finish(data, length);
                });
                if (!guard)
                    co_return HttpResponse::empty(503);
            }
        }
        // The clear bytes of an opened chunk start behind the sealing overhead. The pointer leads
        // into buffer and stays valid when buffer is moved, but the storage must be neither
        // changed nor given back until the append has ended.
        const char *plain = opener ? buffer.constData() + EncryptionService::kOverhead : buffer.constData();
        const QString partPath = paths.partPath;

        if (_pendingAppends.contains(key)) {
            // The previous append's error text is not looked at here: if it failed, the file is
            // shorter than the sender thinks, and the offset check below answers with its real
            // length.
            const QFuture<QString> previous = _pendingAppends.value(key);
            co_await previous;
            if (!guard)
                co_return HttpResponse::empty(503);
        }
        const qint64 current = fileLength(paths.partPath).value_or(0);
        if (_busyKeys->contains(key)) {
            // Another request of this transfer is appending right now.
            co_return HttpResponse::text(409, QString::number(current));
        }
        // The file decides, not the task's count. If it holds 8 MiB and a chunk for offset 4 MiB
        // comes again, nothing is written and the reply is 409 with 8388608.
        if (offset != current) {
            _storeTask(base.copyWith(TransferStatus::paused, progressTo(current)));
            co_return HttpResponse::text(409, QString::number(current));
        }
        claim.emplace(_busyKeys, key);

        // With a total of 10 MiB and chunks of 4 MiB, the first two reach 4 and 8 MiB and are
        // answered before they are written. The third reaches 10 MiB and takes the path below,
        // which waits for the write because the file is renamed right after it.
        const qint64 newLength = current + plainLength;
        if (newLength < total) {
            // Accepted: the sender may send the next chunk while this one is written. A
            // write that fails leaves the partial file short, so the next chunk gets 409
            // and the sender continues from what the file really holds.
            QFuture<QString> append = QtConcurrent::run([partPath, plain, plainLength]() -> QString {
                // The failure becomes the future's result because several parties may await it:
                // the next chunk, a status query and _finishAppend. The first two only need to
                // know that the write has ended; _finishAppend reports the text.
                try {
                    appendToFile(partPath, plain, plainLength);
                } catch (const std::exception &e) {
                    return QString::fromUtf8(e.what());
                }
                return QString();
            });
            // Entered before the reply goes out, so that the sender's next request finds the
            // append and waits for it.
            _pendingAppends.insert(key, append);
            auto held = std::make_shared<KeyClaim>(_busyKeys, key);
            claim.reset();
            startDetached(_finishAppend(key, taskId, peer, name, append, std::move(held), std::move(buffer)),
                          "chunk append");
            // The count runs ahead of the file here, as the write may still be going on.
            _storeTask(base.copyWith(TransferStatus::transferring, progressTo(newLength)));
            co_return HttpResponse::text(200, QString::number(newLength));
        }

        co_await runOnPool([partPath, plain, plainLength] { appendToFile(partPath, plain, plainLength); });
        if (!guard)
            co_return HttpResponse::empty(503);
        // Only now may the storage be reused, since the write above read from it.
        _returnBuffer(std::move(buffer));

        const QString finalPath = co_await _finalizePartialFile(paths.finalPath, paths.partPath, folder, key);
        if (!guard)
            co_return HttpResponse::empty(503);
        claim.reset();
        if (_historyService) {
            ReceivedFile entry{taskId, name, finalPath, newLength, Timestamp::now(), peer};
            co_await _historyService->add(entry);
            if (!guard)
                co_return HttpResponse::empty(503);
        }
        _storeTask(base.copyWith(TransferStatus::completed, savedAt(newLength, finalPath, std::max(total, newLength))));
        _logService.info(QStringLiteral("Chunk upload completed"),
                         {{QStringLiteral("peer"), peer}, {QStringLiteral("file"), name},
                          {QStringLiteral("bytes"), newLength}});
        // The lambda captures nothing and takes its values as parameters: parameters are copied
        // into the coroutine's frame, whereas captures would be gone with the lambda object at the
        // end of this statement.
        startDetached([](HttpTransferService *self, QString path) -> QCoro::Task<> {
            co_await self->_saveMediaCopy(path);
        }(this, finalPath), "media copy");
        co_return HttpResponse::text(200, QStringLiteral("ok"));
    } catch (const RecoverableError &e) {
        if (!guard)
            co_return HttpResponse::empty(503);
        const QString error = e.message();
        // The count comes from the stored task, because base is a copy from before this chunk.
        const qint64 transferred = _tasksById.contains(taskId) ? _tasksById.value(taskId).transferredBytes : 0;
        _storeTask(base.copyWith(TransferStatus::failed, failedWith(transferred, error)));
        _logService.error(QStringLiteral("Chunk upload failed"),
                          {{QStringLiteral("peer"), peer}, {QStringLiteral("file"), name},
                           {QStringLiteral("error"), error}});
        // A body of unknown length can pass the bound only while it is read; an HttpError with
        // status 413 keeps that status, so the sender gets the same code as from the check at the
        // start.
        const auto *http = dynamic_cast<const HttpError *>(&e);
        co_return HttpResponse::text(http && http->status() == 413 ? 413 : 500, error);
    }
}

// Runs detached, after the sender has had its 200, so a failed write can no longer change that
// reply and is shown in the task and the log. The parameters are taken by value because the
// request's own frame may be gone. buffer is held here, as the append reads from it through a
// plain pointer.
QCoro::Task<> HttpTransferService::_finishAppend(QString key, QString taskId, QString peer, QString name,
                                                 QFuture<QString> append, std::shared_ptr<KeyClaim> claim,
                                                 QByteArray buffer)
{
    QPointer<HttpTransferService> guard(this);
    const QString error = co_await append;
    claim.reset();
    if (!guard)
        co_return;
    // A later chunk replaces the entry only after this append ended; a finished one is done.
    if (_pendingAppends.contains(key) && _pendingAppends.value(key).isFinished())
        _pendingAppends.remove(key);
    _returnBuffer(std::move(buffer));
    if (error.isEmpty())
        co_return;
    const qint64 transferred = _tasksById.contains(taskId) ? _tasksById.value(taskId).transferredBytes : 0;
    // The change builds on the task as it is stored now, because a later chunk may have updated it
    // since this append began.
    if (_tasksById.contains(taskId))
        _storeTask(_tasksById.value(taskId).copyWith(TransferStatus::failed, failedWith(transferred, error)));
    _logService.error(QStringLiteral("Chunk upload failed"),
                      {{QStringLiteral("peer"), peer}, {QStringLiteral("file"), name},
                       {QStringLiteral("error"), error}});
}

// Takes the rest of a file as one unsealed body and writes it piece by piece, so the partial file
// grows while the request runs. It shares names, working files and completion with the chunk
// route. A body that ends early is answered with 202 and leaves the partial file for a later
// request.
QCoro::Task<HttpResponse> HttpTransferService::_handlePlainUpload(HttpRequest &request)
{
    QPointer<HttpTransferService> guard(this);
    const auto [key, name, size, offset] = _uploadQuery(request);
    const QString peer = request.remoteAddressText();

    // Each plain upload gets a task of its own, so a continuation of an earlier one shows as
    // another task, even though the key and the partial file are the same.
    const TransferTask base = _newReceivingTask(newUuid(), peer, name, size);
    const QString taskId = base.id;
    _storeTask(base);
    const qint64 total = base.totalBytes;

    QByteArray buffer;
    std::optional<KeyClaim> claim;
    try {
        const QString folder = _receiveDirectory();
        const ReceivePaths paths = co_await _resumableReceivePaths(folder, name, key);
        if (!guard)
            co_return HttpResponse::empty(503);

        if (_completedAlready(base, offset, paths))
            co_return HttpResponse::text(200, QStringLiteral("ok"));
        const qint64 current = fileLength(paths.partPath).value_or(0);
        if (offset != current || _busyKeys->contains(key)) {
            _storeTask(base.copyWith(TransferStatus::failed, failedWith(current, QStringLiteral("接收端偏移不一致，请重试"))));
            co_return HttpResponse::text(409, QString::number(current));
        }
        // There is no await between the check above and this claim, so no other request can get
        // past the check in between.
        claim.emplace(_busyKeys, key);

        // The body goes to the partial file as it arrives; it is never held whole.
        QFile part(paths.partPath);
        if (!part.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            throw FileSystemError(QStringLiteral("Cannot open %1: %2").arg(paths.partPath, part.errorString()));
        buffer = _takeBuffer();
        if (buffer.size() < kUploadPiece)
            buffer.resize(kUploadPiece);
        qint64 received = 0;
        bool connectionLost = false;
        for (;;) {
            qsizetype n = 0;
            try {
                n = co_await request.readBody(buffer.data(), kUploadPiece);
            } catch (const SocketError &) {
                // If 6 of 10 MiB arrived, those 6 stay in the file and a later request with offset
                // 6 MiB goes on from there.
                connectionLost = true; // what arrived stays for a later continuation
            }
            if (!guard)
                co_return HttpResponse::empty(503);
            // No bytes without an error means that the body has ended.
            if (connectionLost || n == 0)
                break;
            if (part.write(buffer.constData(), n) != n)
                throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(paths.partPath, part.errorString()));
            received += n;
            _storeTask(base.copyWith(TransferStatus::transferring, progressTo(current + received)));
        }
        part.close();
        if (part.error() != QFileDevice::NoError)
            throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(paths.partPath, part.errorString()));
        _returnBuffer(std::move(buffer));

        const qint64 newLength = current + received;
        // After a lost connection even a full partial file is not moved yet. A later request at
        // that offset with an empty body adds nothing, finds the total reached and completes it.
        if (newLength < total || connectionLost) {
            _storeTask(base.copyWith(TransferStatus::paused, progressTo(newLength)));
            co_return HttpResponse::text(202, QStringLiteral("partial"));
        }
        const QString finalPath = co_await _finalizePartialFile(paths.finalPath, paths.partPath, folder, key);
        if (!guard)
            co_return HttpResponse::empty(503);
        claim.reset();
        if (_historyService) {
            ReceivedFile entry{taskId, name, finalPath, newLength, Timestamp::now(), peer};
            co_await _historyService->add(entry);
            if (!guard)
                co_return HttpResponse::empty(503);
        }
        _storeTask(base.copyWith(TransferStatus::completed, savedAt(newLength, finalPath, std::max(total, newLength))));
        startDetached([](HttpTransferService *self, QString path) -> QCoro::Task<> {
            co_await self->_saveMediaCopy(path);
        }(this, finalPath), "media copy");
        co_return HttpResponse::text(200, QStringLiteral("ok"));
    } catch (const RecoverableError &e) {
        if (!guard)
            co_return HttpResponse::empty(503);
        const qint64 transferred = _tasksById.contains(taskId) ? _tasksById.value(taskId).transferredBytes : 0;
        _storeTask(base.copyWith(TransferStatus::failed, failedWith(transferred, e.message())));
        co_return HttpResponse::text(500, e.message());
    }
}

} // namespace ferlox
