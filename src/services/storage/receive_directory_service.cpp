/*
 * Resolves the folder for received files and stores or clears the user's choice. Reads go from
 * receiveDirectorySync to customDirectoryPathSync and fall back to the default base folder when no
 * choice is stored. The settings file is the only link between setting and reading, so a change
 * takes effect at the next call. The coroutine forms do their file work directly on the calling
 * thread.
 */
#include "services/storage/receive_directory_service.h"

#include "platform/app_folders.h"
#include "support/errors.h"
#include "support/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ferlox {

const ReceiveDirectoryService &ReceiveDirectoryService::instance()
{
    static const ReceiveDirectoryService service;
    return service;
}

QString ReceiveDirectoryService::_joinPath(const QString &base, const QString &name)
{
    // "/data" and "x" give "/data/x", and so do "/data/" and "x"; a trailing backslash also counts
    // as a separator.
    if (base.endsWith(QLatin1Char('/')) || base.endsWith(QLatin1Char('\\')))
        return base + name;
    return base + QLatin1Char('/') + name;
}

QString ReceiveDirectoryService::_defaultBaseDirectory()
{
    // On macOS the base is /Users/$USER/Downloads; desktops here name their own Downloads
    // folder, so that is asked first, then the documents folder.
    const QString downloads = platform::downloadsDirectory();
    if (!downloads.isEmpty())
        return downloads;
    return platform::documentsDirectory();
}

QString ReceiveDirectoryService::_settingsFile()
{
    return _joinPath(platform::applicationSupportDirectory(), QStringLiteral("receive_directory.json"));
}

std::optional<QString> ReceiveDirectoryService::customDirectoryPathSync() const
{
    // Only a missing file means "no custom folder": a setting that is there but cannot be
    // read must not send files to the default folder behind the user's back.
    const QString path = _settingsFile();
    const auto cannotRead = [&path](const QString &why) {
        return FileSystemError(QStringLiteral("Cannot read %1: %2").arg(path, why));
    };
    // The plain system call leaves errno behind, which tells a missing file from one that cannot
    // be opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw cannotRead(QString::fromLocal8Bit(std::strerror(errno)));
    }
    QFile file;
    // On success the QFile owns the descriptor and closes it; on failure it is still ours, hence
    // the close by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw cannotRead(file.errorString());
    }
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so only the error state shows that the
    // content is incomplete.
    if (file.error() != QFileDevice::NoError)
        throw cannotRead(file.errorString());
    const auto value = tryParseJson(bytes);
    if (!value || !value->is_object())
        return std::nullopt;
    return json::optionalString(*value, "customReceiveDirectory");
}

QString ReceiveDirectoryService::receiveDirectorySync() const
{
    const auto custom = customDirectoryPathSync();
    // A stored empty text counts as no choice, the same as a missing file.
    if (custom && !custom->isEmpty())
        return *custom;
    return _joinPath(_defaultBaseDirectory(), QStringLiteral("FerloxReceived"));
}

QCoro::Task<QString> ReceiveDirectoryService::receiveDirectory() const
{
    co_return receiveDirectorySync();
}

QCoro::Task<std::optional<QString>> ReceiveDirectoryService::customDirectoryPath() const
{
    co_return customDirectoryPathSync();
}

QCoro::Task<> ReceiveDirectoryService::setCustomDirectoryPath(QString path) const
{
    // The folder is made before anything is stored, so a path that cannot be created leaves the
    // earlier choice in place.
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        throw FileSystemError(QStringLiteral("Cannot create folder %1").arg(path));
    const QString supportFolder = platform::applicationSupportDirectory();
    if (!QDir().mkpath(supportFolder))
        throw FileSystemError(QStringLiteral("Cannot create folder %1").arg(supportFolder));

    // Built from scratch rather than merged, so the saved file holds this one key and nothing from
    // its earlier content.
    Json object = Json::object();
    object["customReceiveDirectory"] = toStd(path);
    const QByteArray bytes = dumpCompact(object);
    // QSaveFile replaces the settings file only at commit, so a failed write keeps the old setting
    // and a reader never meets a half-written one.
    QSaveFile file(_settingsFile());
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
    co_return;
}

QCoro::Task<> ReceiveDirectoryService::clearCustomDirectoryPath() const
{
    QFile file(_settingsFile());
    // A file that is not there is already cleared, so calling this twice succeeds.
    if (file.exists() && !file.remove())
        throw FileSystemError(QStringLiteral("Cannot delete %1: %2").arg(file.fileName(), file.errorString()));
    co_return;
}

} // namespace ferlox
