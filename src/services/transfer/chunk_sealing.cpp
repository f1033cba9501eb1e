/*
 * Reads one chunk of a file and encrypts it in the same buffer it was read into. The reads of a
 * SourceFile carry their own offset and move no shared file position, so several tasks can read
 * through one descriptor at once. readAndSeal leaves a gap of kOverhead bytes in front of the
 * clear bytes, and the sealed result then starts at byte 0.
 */
#include "services/transfer/chunk_sealing.h"

#include "services/transfer/transfer_protocol.h"
#include "support/errors.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ferlox::chunk_sealing {

// The wire protocol and the cipher code each define these sizes; if one is changed alone, the
// build stops here.
static_assert(protocol::kSealOverhead == EncryptionService::kOverhead, "one sealing overhead on the wire");
static_assert(protocol::kNonceLength == EncryptionService::kNonceLength, "one nonce length on the wire");

namespace {

[[noreturn]] void throwFileError(const char *what, const QString &path, int error)
{
    throw FileSystemError(
        QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

SourceFile::~SourceFile()
{
    if (_fd >= 0)
        ::close(_fd);
}

qsizetype SourceFile::readAt(qint64 offset, char *out, qsizetype length) const
{
    qsizetype done = 0;
    // pread may give fewer bytes than asked for, so the loop goes on from done; a call broken off
    // by a signal is simply repeated.
    while (done < length) {
        const ssize_t got = ::pread(_fd, out + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwFileError("Cannot read", _path, errno);
        }
        if (got == 0)
            break; // the end of the file (it may have become shorter since its length was read)
        done += got;
    }
    return done;
}

std::shared_ptr<SourceFile> openSource(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return nullptr;
        throwFileError("Cannot open", path, errno);
    }
    return std::make_shared<SourceFile>(fd, path);
}

std::shared_ptr<SourceFile> openExistingSource(const QString &path)
{
    std::shared_ptr<SourceFile> file = openSource(path);
    if (!file)
        throwFileError("Cannot open", path, ENOENT);
    return file;
}

qsizetype readAndSeal(const SourceFile &file, qint64 offset, qsizetype maxPlain, EncryptionService &encryption,
                      const EncryptionService::PeerKey &peer, const QString &transferId, QByteArray &buffer)
{
    constexpr qsizetype overhead = EncryptionService::kOverhead;
    // The pointers below are taken after this step because growing may move the storage.
    if (buffer.size() < maxPlain + overhead)
        buffer.resize(maxPlain + overhead);
    char *data = buffer.data();
    char *clear = data + overhead;
    const qsizetype length = file.readAt(offset, clear, maxPlain);
    encryption.sealInto(offset, clear, length, peer, transferId, data);
    // A read at or past the end of the file gives length 0, and the buffer then holds the overhead
    // alone.
    buffer.resize(length + overhead);
    return length;
}

} // namespace ferlox::chunk_sealing
