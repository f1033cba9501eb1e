/*
 * Opens, creates and searches folders and moves entries between them, naming each entry relative
 * to an open folder descriptor. openReceiveFolder gives the first descriptor, and openFolderBelow
 * walks down from it one segment at a time. Functions that take a plain int only borrow the
 * descriptor, while a returned FolderHandle owns its own. A name already taken is an expected
 * outcome and is reported as false; other system errors become a FileSystemError.
 */
#include "services/transfer/received_folders.h"

#include "services/transfer/transfer_names.h"
#include "support/errors.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferlox::received_folders {

namespace {

[[noreturn]] void fail(const QString &what, const QString &path, int error)
{
    throw FileSystemError(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

// O_NOFOLLOW guards only the last part of a path, which is why folders are opened one segment at a
// time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

FolderHandle &FolderHandle::operator=(FolderHandle &&other) noexcept
{
    if (this != &other) {
        if (_fd >= 0)
            ::close(_fd);
        // Leaves -1 in other, so its destructor does not close the descriptor that moved here.
        _fd = std::exchange(other._fd, -1);
    }
    return *this;
}

FolderHandle::~FolderHandle()
{
    if (_fd >= 0)
        ::close(_fd);
}

FolderHandle openReceiveFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("Cannot open folder"), folder, errno);
    return FolderHandle(fd);
}

bool makeFolder(int parent, const QString &name, const QString &shownPath)
{
    if (::mkdirat(parent, QFile::encodeName(name).constData(), 0755) == 0)
        return true;
    // A file or a link under that name also ends here; whether it is a usable folder shows only
    // when it is opened.
    if (errno == EEXIST)
        return false;
    fail(QStringLiteral("Cannot create folder"), shownPath + QLatin1Char('/') + name, errno);
}

FolderHandle openFolderBelow(int parent, const QStringList &segments, const QString &shownPath)
{
    // Works on a duplicate, so closing current never closes the caller's parent. With no segments,
    // the duplicate itself is returned.
    FolderHandle current(::dup(parent));
    if (current.fd() < 0)
        fail(QStringLiteral("Cannot open folder"), shownPath, errno);
    QString shown = shownPath;
    for (const QString &segment : segments) {
        const QByteArray native = QFile::encodeName(segment);
        int fd = ::openat(current.fd(), native.constData(), kFolderFlags);
        if (fd < 0 && errno == ENOENT) {
            // The result is ignored on purpose: false means something appeared there since the
            // first open, and the second open decides whether it is a folder.
            makeFolder(current.fd(), segment, shown);
            fd = ::openat(current.fd(), native.constData(), kFolderFlags);
        }
        shown += QLatin1Char('/') + segment;
        if (fd < 0) {
            // A link opened with O_NOFOLLOW | O_DIRECTORY fails with ELOOP or ENOTDIR.
            if (errno == ELOOP || errno == ENOTDIR)
                throw FileSystemError(QStringLiteral("Cannot open folder %1: not a folder").arg(shown));
            fail(QStringLiteral("Cannot open folder"), shown, errno);
        }
        // The assignment closes the level above, so one descriptor is held between steps however
        // deep the path goes.
        current = FolderHandle(fd);
    }
    return current;
}

bool standsIn(int folder, const QString &name)
{
    struct stat info {};
    // An error other than ENOENT counts as taken, so a name that cannot be checked is never
    // reported as free.
    return ::fstatat(folder, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

QString freeNameIn(int folder, const QString &name, const QString &shownPath)
{
    for (int n = 0; n <= transfer_names::kMaxUniqueNameAttempts; ++n) {
        const QString candidate = transfer_names::numberedName(name, n);
        // The name is free only at this moment; moveWithoutReplacing still returns false if
        // something takes it before the move.
        if (!standsIn(folder, candidate))
            return candidate;
    }
    throw FileSystemError(QStringLiteral("No free name for %1 in %2 after %3 attempts")
                              .arg(name, shownPath, QString::number(transfer_names::kMaxUniqueNameAttempts)));
}

bool moveWithoutReplacing(int from, const QString &fromName, int to, const QString &toName, const QString &shownPath)
{
    const QByteArray source = QFile::encodeName(fromName);
    const QByteArray target = QFile::encodeName(toName);
    if (::renameat2(from, source.constData(), to, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // A file system without the no-replace move: looked at first, then moved.
    if (errno == EINVAL) {
        if (standsIn(to, toName))
            return false;
        if (::renameat(from, source.constData(), to, target.constData()) == 0)
            return true;
    }
    fail(QStringLiteral("Cannot move the received file to"), shownPath + QLatin1Char('/') + toName, errno);
}

QStringList foldersBetween(const QString &folder, const QString &path)
{
    // The slash keeps a sibling out: for folder "/r", the path "/rx/f" does not match, while
    // "/r/a/b/f" leaves "a/b/f" and gives a and b.
    const QString prefix = folder + QLatin1Char('/');
    if (!path.startsWith(prefix))
        return {};
    QStringList segments = path.mid(prefix.size()).split(QLatin1Char('/'));
    segments.removeLast();
    return segments;
}

} // namespace ferlox::received_folders
