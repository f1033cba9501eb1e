#pragma once

#include <QCoroTask>
#include <QLoggingCategory>
#include <QMetaType>
#include <QString>
#include <functional>
#include <optional>

namespace ferlox {

Q_DECLARE_LOGGING_CATEGORY(lcStorage)

class ReceiveDirectoryService;

// Totals of the receive folder's own entries: finished files and the temporary files of
// interrupted transfers (".K.part", and ".K.meta" while ".K.part" stands). The side file of
// a finished transfer is neither: the receiver removes it itself a day after.
struct StorageUsage {
    Q_GADGET
    Q_PROPERTY(QString directoryPath MEMBER directoryPath CONSTANT)
    Q_PROPERTY(qint64 fileBytes MEMBER fileBytes CONSTANT)
    Q_PROPERTY(qint64 temporaryBytes MEMBER temporaryBytes CONSTANT)
    Q_PROPERTY(int fileCount MEMBER fileCount CONSTANT)
    Q_PROPERTY(int temporaryFileCount MEMBER temporaryFileCount CONSTANT)

public:
    QString directoryPath;
    qint64 fileBytes = 0;
    qint64 temporaryBytes = 0;
    int fileCount = 0;
    int temporaryFileCount = 0;

    bool operator==(const StorageUsage &) const = default;
};

// Measures the receive folder, removes the temporary files of interrupted transfers (the
// side files of finished transfers are left to the receiver's own clean-up) and
// deletes single received files. Only the folder's own entries are looked at; subfolders
// and what they hold are left alone. A failure of the file system is thrown as
// FileSystemError.
class StorageManagementService {
public:
    // folderOverride, when given, is measured instead of the folder that
    // receiveDirectoryService names.
    explicit StorageManagementService(const ReceiveDirectoryService &receiveDirectoryService,
                                      std::optional<QString> folderOverride = std::nullopt);

    // The receive folder's path; does not create the folder.
    QCoro::Task<QString> receiveDirectory() const;
    // Zero totals when the folder does not exist.
    QCoro::Task<StorageUsage> usage() const;
    // Deletes every temporary file of the folder; completes with how many were deleted.
    QCoro::Task<int> clearTemporaryFiles() const;
    // True when a file was deleted, false when there is no file at the path (a folder is
    // never deleted).
    QCoro::Task<bool> deleteFile(QString path) const;

    // The entry's name: the part after the last "\" or, when there is none, after the last
    // "/".
    static QString _entryName(const QString &path);
    // Whether the entry is a working file of the receiver: its name starts with "." and
    // ends with ".part" or ".meta" (lower case). A received file named "movie.part" is a
    // finished file.
    static bool _isTemporary(const QString &path);

    // Tells, by transfer key, whether a transfer is writing its working files right now;
    // clearTemporaryFiles leaves those alone. Without it every working file is deleted.
    using KeyInUse = std::function<bool(const QString &key)>;
    void setKeyInUse(KeyInUse keyInUse) { _keyInUse = std::move(keyInUse); }

private:
    const ReceiveDirectoryService &_receiveDirectoryService;
    std::optional<QString> _folderOverride;
    KeyInUse _keyInUse;
};

} // namespace ferlox

Q_DECLARE_METATYPE(ferlox::StorageUsage)
