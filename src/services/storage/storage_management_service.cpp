#include "services/storage/storage_management_service.h"

#include "services/storage/receive_directory_service.h"
#include "services/storage/working_files.h"
#include "support/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <filesystem>
#include <system_error>

namespace ferlox {

Q_LOGGING_CATEGORY(lcStorage, "ferlox.storage")

namespace {

namespace fs = std::filesystem;

fs::path toNative(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString fromNative(const fs::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

[[noreturn]] void fail(const QString &what, const QString &path, const std::error_code &error)
{
    throw FileSystemError(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromStdString(error.message())));
}

struct FolderFile {
    QString path;
    QString name; // as the file system names it (a backslash in it is part of it)
    qint64 bytes = 0;
};

struct FolderListing {
    QList<FolderFile> files;
    QSet<QString> names; // of every entry, whatever it is
};

// The files among the folder's own entries, symbolic links followed. An entry that is gone
// by the time it is looked at (a transfer renamed its partial file) or a link that leads
// nowhere is no file and is skipped; any other refusal of the file system is thrown.
FolderListing listFiles(const QString &folder, bool withSizes)
{
    FolderListing listing;
    QList<FolderFile> &files = listing.files;
    std::error_code error;
    fs::directory_iterator it(toNative(folder), error);
    if (error)
        fail(QStringLiteral("Cannot list folder"), folder, error);
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const fs::path entryPath = it->path();
        const QString name = fromNative(entryPath.filename());
        listing.names.insert(name);
        std::error_code entryError;
        const fs::file_status status = fs::status(entryPath, entryError);
        if (status.type() == fs::file_type::not_found)
            continue;
        if (entryError)
            fail(QStringLiteral("Cannot read"), fromNative(entryPath), entryError);
        if (!fs::is_regular_file(status))
            continue;
        FolderFile file{fromNative(entryPath), name, 0};
        if (withSizes) {
            const std::uintmax_t size = fs::file_size(entryPath, entryError);
            if (entryError == std::errc::no_such_file_or_directory)
                continue;
            if (entryError)
                fail(QStringLiteral("Cannot read the size of"), file.path, entryError);
            file.bytes = static_cast<qint64>(size);
        }
        files.append(std::move(file));
    }
    if (error)
        fail(QStringLiteral("Cannot list folder"), folder, error);
    return listing;
}

// A side file whose transfer has no partial file is over: the receiver keeps it a day for
// the sender's confirming query, then removes it. It is no temporary file of an interrupted
// transfer, nor a finished file.
bool isSettledSideFile(const QString &name, const QSet<QString> &names)
{
    return working_files::isSideFileName(name)
           && !names.contains(working_files::partialFileName(working_files::keyOfWorkingFile(name)));
}

} // namespace

StorageManagementService::StorageManagementService(const ReceiveDirectoryService &receiveDirectoryService,
                                                   std::optional<QString> folderOverride)
    : _receiveDirectoryService(receiveDirectoryService), _folderOverride(std::move(folderOverride))
{
}

QString StorageManagementService::_entryName(const QString &path)
{
    const qsizetype backslash = path.lastIndexOf(QLatin1Char('\\'));
    if (backslash >= 0)
        return path.mid(backslash + 1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool StorageManagementService::_isTemporary(const QString &path)
{
    return working_files::isWorkingFileName(_entryName(path));
}

QCoro::Task<QString> StorageManagementService::receiveDirectory() const
{
    if (_folderOverride)
        co_return *_folderOverride;
    co_return co_await _receiveDirectoryService.receiveDirectory();
}

QCoro::Task<StorageUsage> StorageManagementService::usage() const
{
    StorageUsage usage;
    usage.directoryPath = co_await receiveDirectory();
    if (!QFileInfo(usage.directoryPath).isDir())
        co_return usage;
    const FolderListing listing = listFiles(usage.directoryPath, true);
    for (const FolderFile &file : listing.files) {
        if (isSettledSideFile(file.name, listing.names))
            continue;
        if (_isTemporary(file.path)) {
            usage.temporaryBytes += file.bytes;
            ++usage.temporaryFileCount;
        } else {
            usage.fileBytes += file.bytes;
            ++usage.fileCount;
        }
    }
    co_return usage;
}

QCoro::Task<int> StorageManagementService::clearTemporaryFiles() const
{
    const QString folder = co_await receiveDirectory();
    if (!QFileInfo(folder).isDir())
        co_return 0;
    int deleted = 0;
    const FolderListing listing = listFiles(folder, false);
    for (const FolderFile &file : listing.files) {
        if (!_isTemporary(file.path) || isSettledSideFile(file.name, listing.names))
            continue;
        // A running transfer's files stay: deleting them would make its next append
        // start a new file at the wrong offset.
        if (_keyInUse && _keyInUse(working_files::keyOfWorkingFile(_entryName(file.path))))
            continue;
        std::error_code error;
        // A link is removed itself, never the file it leads to.
        if (fs::remove(toNative(file.path), error))
            ++deleted;
        if (error)
            fail(QStringLiteral("Cannot delete"), file.path, error);
    }
    qCInfo(lcStorage) << "Deleted" << deleted << "temporary files in" << folder;
    co_return deleted;
}

QCoro::Task<bool> StorageManagementService::deleteFile(QString path) const
{
    if (!QFileInfo(path).isFile())
        co_return false;
    std::error_code error;
    const bool removed = fs::remove(toNative(path), error);
    if (error)
        fail(QStringLiteral("Cannot delete"), path, error);
    co_return removed;
}

} // namespace ferlox
