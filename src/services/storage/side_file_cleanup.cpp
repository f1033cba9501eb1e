#include "services/storage/side_file_cleanup.h"

#include "services/storage/working_files.h"
#include "support/errors.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferlox::working_files {

namespace {

[[noreturn]] void fail(const QString &what, const QString &path, int error)
{
    throw FileSystemError(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

// Closes the listing (and with it the folder's descriptor) however the clean-up ends.
struct Listing {
    DIR *dir = nullptr;
    ~Listing()
    {
        if (dir)
            ::closedir(dir);
    }
};

// Whether anything (a link too) stands at name in the folder; a look that fails for
// another reason than absence counts as something, so the side file stays.
bool standsIn(int folder, const QByteArray &name)
{
    struct stat info {};
    return ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

} // namespace

int removeSettledSideFiles(const QString &folder, const QSet<QString> &keysInUse, std::chrono::seconds maxAge)
{
    // The folder itself is opened as the receiver writes into it (a receive folder that is a
    // link to another disk is used there); inside it every name is looked at through this
    // descriptor and never followed, so nothing outside the folder is reached.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        fail(QStringLiteral("Cannot list folder"), folder, errno);
    }
    Listing listing{::fdopendir(fd)};
    if (!listing.dir) {
        const int error = errno;
        ::close(fd);
        fail(QStringLiteral("Cannot list folder"), folder, error);
    }
    const auto now = std::chrono::system_clock::now();
    int removed = 0;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(listing.dir);
        if (!entry) {
            if (errno != 0)
                fail(QStringLiteral("Cannot list folder"), folder, errno);
            break;
        }
        const QByteArray native(entry->d_name);
        const QString name = QFile::decodeName(native);
        if (!isSideFileName(name))
            continue;
        const QString key = keyOfWorkingFile(name);
        if (keysInUse.contains(key))
            continue;
        struct stat info {};
        if (::fstatat(fd, native.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
        if (now - changed < maxAge)
            continue;
        if (standsIn(fd, QFile::encodeName(partialFileName(key))))
            continue;
        // Removes the entry itself; had it become a link meanwhile, the link goes, not its target.
        if (::unlinkat(fd, native.constData(), 0) == 0)
            ++removed;
        else if (errno != ENOENT)
            fail(QStringLiteral("Cannot delete"), folder + QLatin1Char('/') + name, errno);
    }
    return removed;
}

} // namespace ferlox::working_files
