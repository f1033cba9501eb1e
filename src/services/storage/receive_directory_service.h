#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

namespace ferlox {

// Decides where received files go: the folder the user chose (kept in
// receive_directory.json in the application support folder) or FerloxReceived in the
// Downloads folder. Keeps no state: every call reads the settings file again.
class ReceiveDirectoryService {
public:
    static const ReceiveDirectoryService &instance();

    // The folder received files go to; does not create it. Throws TypeError when the
    // settings file holds a non-text folder, FileSystemError when it exists but cannot be
    // read (so does customDirectoryPath).
    QCoro::Task<QString> receiveDirectory() const;
    QCoro::Task<std::optional<QString>> customDirectoryPath() const;
    // Creates the folder when missing, then stores the path exactly as given.
    QCoro::Task<> setCustomDirectoryPath(QString path) const;
    QCoro::Task<> clearCustomDirectoryPath() const;

    // Synchronous forms of the above, for callers that are not coroutines.
    QString receiveDirectorySync() const;
    std::optional<QString> customDirectoryPathSync() const;

    static QString _joinPath(const QString &base, const QString &name);
    static QString _defaultBaseDirectory();
    static QString _settingsFile();
};

} // namespace ferlox
