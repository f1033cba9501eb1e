#include "services/history/received_history_service.h"

#include "platform/app_folders.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/timestamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace ferlox {

Q_LOGGING_CATEGORY(lcHistory, "ferlox.history")

ReceivedHistoryService::ReceivedHistoryService(QObject *parent) : QObject(parent)
{
    _retryTimer.setSingleShot(true);
    _retryTimer.setInterval(kSaveRetryInterval);
    connect(&_retryTimer, &QTimer::timeout, this, &ReceivedHistoryService::_retrySave);
}

QString ReceivedHistoryService::_storageFile()
{
    return platform::applicationSupportDirectory() + QStringLiteral("/received_history.json");
}

QByteArray ReceivedHistoryService::encode(const QList<ReceivedFile> &files)
{
    Json array = Json::array();
    for (const ReceivedFile &file : files)
        array.push_back(file.toJson());
    return dumpIndented(array);
}

QCoro::Task<> ReceivedHistoryService::start()
{
    _load();
    _emit();
    co_return;
}

void ReceivedHistoryService::_load()
{
    const QString path = _storageFile();
    if (!QFileInfo::exists(path))
        return;
    // Until the file has been read to its end, the next save keeps a copy of it.
    _unreadableOnDisk = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    const Json value = parseJson(file.readAll());
    if (!value.is_array()) {
        qCWarning(lcHistory) << "History file holds no list; it is kept aside at the next change";
        return;
    }
    _files.clear();
    for (const Json &element : value) {
        if (element.is_object())
            _files.append(ReceivedFile::fromJson(element));
    }
    _unreadableOnDisk = false;
}

QCoro::Task<> ReceivedHistoryService::add(ReceivedFile file)
{
    _files.prepend(std::move(file));
    if (_files.size() > kMaxEntries)
        _files.resize(kMaxEntries);
    _saveOrRetryLater();
    _emit();
    co_return;
}

QCoro::Task<> ReceivedHistoryService::removeByPath(QString path)
{
    _files.removeIf([&](const ReceivedFile &file) { return file.path == path; });
    _saveOrRetryLater();
    _emit();
    co_return;
}

QCoro::Task<> ReceivedHistoryService::clear()
{
    _files.clear();
    _saveOrRetryLater();
    _emit();
    co_return;
}

void ReceivedHistoryService::stop()
{
    if (_closed)
        return;
    _closed = true;
    Q_EMIT closed();
}

void ReceivedHistoryService::_keepUnreadableCopy()
{
    const QString path = _storageFile();
    if (!QFileInfo::exists(path)) {
        _unreadableOnDisk = false;
        return;
    }
    QString stamp = Timestamp::now().toIso8601();
    stamp.replace(QLatin1Char(':'), QLatin1Char('-')).replace(QLatin1Char('.'), QLatin1Char('-'));
    const QString base = path + QStringLiteral(".unreadable-") + stamp;
    QString copy = base;
    for (int n = 1; QFileInfo::exists(copy); ++n)
        copy = base + QLatin1Char('-') + QString::number(n);
    // Copied when it can be read, else moved aside (which needs no permission to read it):
    // either way the unreadable file is kept whole before the new one replaces it.
    if (!QFile::copy(path, copy) && !QFile::rename(path, copy))
        throw FileSystemError(QStringLiteral("Cannot keep a copy of the unreadable history file %1").arg(path));
    qCWarning(lcHistory) << "Kept the unreadable history file as" << copy;
    _unreadableOnDisk = false;
}

void ReceivedHistoryService::_save()
{
    // Saves are written synchronously from the one event loop, so two never overlap and
    // the file always holds the whole text of one save.
    const QString folder = platform::applicationSupportDirectory();
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create folder %1").arg(folder));
    if (_unreadableOnDisk)
        _keepUnreadableCopy();
    QSaveFile file(_storageFile());
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
    const QByteArray text = encode(_files);
    if (file.write(text) != text.size() || !file.commit())
        throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

void ReceivedHistoryService::_saveOrRetryLater()
{
    try {
        _save();
        _retryTimer.stop();
    } catch (const RecoverableError &) {
        _retryTimer.start();
        throw;
    }
}

void ReceivedHistoryService::_retrySave()
{
    try {
        _save();
    } catch (const RecoverableError &e) {
        qCWarning(lcHistory).noquote() << "History still not saved:" << e.message();
        _retryTimer.start();
        return;
    }
    qCInfo(lcHistory) << "History saved after an earlier failure";
    _emit();
}

void ReceivedHistoryService::_emit()
{
    if (_closed)
        return;
    Q_EMIT filesChanged(_files);
}

} // namespace ferlox
