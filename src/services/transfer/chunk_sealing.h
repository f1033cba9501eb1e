#pragma once

// The one way a chunk of a file goes out: read at its offset straight into a buffer, after
// the room for nonce and tag, and sealed there in place for the peer and the transfer id.
// Pushed chunks and served offer chunks both come from here.

#include "services/security/encryption_service.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace ferlox::chunk_sealing {

// A file opened for reading, shared by the reads handed to the thread pool; closed when
// the last of them lets go.
class SourceFile {
public:
    SourceFile(int fd, QString path) : _fd(fd), _path(std::move(path)) {}
    SourceFile(const SourceFile &) = delete;
    SourceFile &operator=(const SourceFile &) = delete;
    ~SourceFile();

    // Reads up to length bytes at offset; fewer only at the end of the file. Throws
    // FileSystemError.
    qsizetype readAt(qint64 offset, char *out, qsizetype length) const;
    const QString &path() const { return _path; }

private:
    int _fd;
    QString _path;
};

// Opens path for reading; null when nothing stands there. Throws FileSystemError when the
// file is there but cannot be opened.
std::shared_ptr<SourceFile> openSource(const QString &path);
// Like openSource, but a missing file is an error too.
std::shared_ptr<SourceFile> openExistingSource(const QString &path);

// Reads up to maxPlain bytes at offset into buffer after the sealing overhead and seals
// them in place; buffer is resized to the sealed length (which may be smaller than
// maxPlain + overhead only at the end of the file). Gives the plain length. Throws
// FileSystemError.
qsizetype readAndSeal(const SourceFile &file, qint64 offset, qsizetype maxPlain, EncryptionService &encryption,
                      const EncryptionService::PeerKey &peer, const QString &transferId, QByteArray &buffer);

} // namespace ferlox::chunk_sealing
