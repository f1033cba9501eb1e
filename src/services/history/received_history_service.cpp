#include "services/history/received_history_service.h"

#include "platform/app_folders.h"
#include "support/async.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/timestamp.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ferlox {

Q_LOGGING_CATEGORY(lcHistory, "ferlox.history")

ReceivedHistoryService::ReceivedHistoryService(QObject *parent) : ReceivedHistoryService(Options{}, parent) {}

ReceivedHistoryService::ReceivedHistoryService(Options options, QObject *parent)
    : QObject(parent), _options(std::move(options))
{
    _retryTimer.setSingleShot(true);
    _retryTimer.setInterval(kSaveRetryInterval);
    connect(&_retryTimer, &QTimer::timeout, this, &ReceivedHistoryService::_retrySave);
    _journalTimer.setSingleShot(true);
    _journalTimer.setInterval(kJournalQuiet);
    connect(&_journalTimer, &QTimer::timeout, this, &ReceivedHistoryService::_saveJournaled);
    _reloadTimer.setSingleShot(true);
    _reloadTimer.setInterval(kReloadDelay);
    connect(&_reloadTimer, &QTimer::timeout, this, &ReceivedHistoryService::_reload);
    _saveWork.setMaxThreadCount(1);
}

ReceivedHistoryService::~ReceivedHistoryService()
{
    _foldJournalIn();
    _closeJournal();
}

void ReceivedHistoryService::_closeJournal()
{
    if (_journalFd >= 0)
        ::close(_journalFd);
    _journalFd = -1;
}

int ReceivedHistoryService::_openJournal()
{
    // The journal stays open between entries. It is opened afresh when the journal's name
    // changed or the open one is no longer the file of that name (a whole save of this or
    // another process moved it aside), so no entry goes into a journal nobody reads.
    const QByteArray path = QFile::encodeName(_journalFile());
    struct stat open {};
    struct stat named {};
    if (_journalFd >= 0
        && (path != _journalFdPath || ::fstat(_journalFd, &open) != 0 || ::stat(path.constData(), &named) != 0
            || open.st_dev != named.st_dev || open.st_ino != named.st_ino))
        _closeJournal();
    if (_journalFd >= 0)
        return _journalFd;
    const auto openJournal = [&] {
        return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    };
    int fd = openJournal();
    if (fd < 0 && errno == ENOENT && QDir().mkpath(platform::applicationSupportDirectory()))
        fd = openJournal();
    if (fd >= 0) {
        _journalFd = fd;
        _journalFdPath = path;
    }
    return fd;
}

void ReceivedHistoryService::_foldJournalIn()
{
    if (_journalEntries == 0)
        return;
    try {
        _save();
    } catch (const RecoverableError &e) {
        qCWarning(lcHistory).noquote() << "History not saved whole; the journal keeps it:" << e.message();
    }
}

QString ReceivedHistoryService::_storageFile()
{
    return platform::applicationSupportDirectory() + QStringLiteral("/received_history.json");
}

QString ReceivedHistoryService::_journalFile()
{
    return platform::applicationSupportDirectory() + QStringLiteral("/received_history.journal");
}

QString ReceivedHistoryService::_retiredJournalFile()
{
    return _journalFile() + QStringLiteral(".emptied");
}

QString ReceivedHistoryService::_lockFile()
{
    return platform::applicationSupportDirectory() + QStringLiteral("/received_history.lock");
}

history_file::Paths ReceivedHistoryService::_paths()
{
    return {_storageFile(), _journalFile(), _retiredJournalFile(), _lockFile()};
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
    {
        // Not while another process replaces the file and empties the journal.
        const history_file::Lock lock(_lockFile(), history_file::Lock::Mode::shared);
        try {
            _load();
        } catch (const RecoverableError &) {
            // What the journal holds was added after the file's last whole save.
            _loadJournal();
            throw;
        }
        _loadJournal();
    }
    _watch();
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

void ReceivedHistoryService::_loadJournal()
{
    // A journal moved aside for deletion holds nothing the history file lacks.
    if (QFileInfo::exists(_retiredJournalFile()))
        _deleteRetiredJournal();
    const QList<ReceivedFile> lines = history_file::readJournal(_journalFile());
    _journalEntries = static_cast<int>(lines.size());
    if (history_file::replayJournal(_files, lines) > 0)
        _journalTimer.start();
}

QCoro::Task<> ReceivedHistoryService::add(ReceivedFile file)
{
    _files.prepend(file);
    if (_files.size() > kMaxEntries)
        _files.resize(kMaxEntries);
    // While the history file is unreadable or a whole save is overdue, only a whole save
    // keeps the two files consistent.
    if (_unreadableOnDisk || _retryTimer.isActive() || !_appendToJournal(file)) {
        _pending.adds.prepend(file);
        _saveOrRetryLater();
    } else if (_journalEntries - _journalEntriesSaved >= kMaxJournalEntries) {
        _saveJournaled();
    } else {
        _journalTimer.start();
    }
    _emit();
    co_return;
}

bool ReceivedHistoryService::_appendToJournal(const ReceivedFile &file)
{
    // Shared with other appends; a whole save of any process waits until the line is in.
    const history_file::Lock lock(_lockFile(), history_file::Lock::Mode::shared);
    const int fd = _openJournal();
    if (fd < 0) {
        qCWarning(lcHistory).noquote() << "Cannot open the history journal:" << std::strerror(errno);
        return false;
    }
    // One write of one line: a crash cuts at most this line, which loading then skips.
    const QByteArray line = dumpCompact(file.toJson()) + '\n';
    ssize_t written = -1;
    do {
        written = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
    } while (written < 0 && errno == EINTR);
    const int error = errno;
    if (written == line.size()) {
        ++_journalEntries;
        return true;
    }
    qCWarning(lcHistory).noquote() << "Cannot append to the history journal:"
                                   << (written < 0 ? std::strerror(error) : "short write");
    // What part of the line went in ends the journal in a line that does not decode; a
    // line break keeps it from spoiling the next entry.
    if (written > 0)
        [[maybe_unused]] const ssize_t ignored = ::write(fd, "\n", 1);
    _closeJournal(); // opened afresh for the next entry
    return false;
}

void ReceivedHistoryService::_saveJournaled()
{
    _journalTimer.stop();
    if (_backgroundSave.isRunning()) {
        _saveAgain = true;
        return;
    }
    if (_unreadableOnDisk || _retryTimer.isActive())
        return; // the next whole save on the event loop (a change or the retry) takes them
    _journalEntriesSaved = _journalEntries;
    // Merged and encoded on the save's thread too: two hundred entries take the event loop a
    // while.
    QFuture<QString> save = QtConcurrent::run(&_saveWork, [paths = _paths(), changes = _pending,
                                                           hook = _options.beforeBackgroundSave] {
        if (hook)
            hook();
        try {
            history_file::writeMerged(paths, changes, kMaxEntries);
        } catch (const RecoverableError &e) {
            return e.message();
        }
        if (::unlink(QFile::encodeName(paths.retiredJournal).constData()) != 0 && errno != ENOENT)
            qCWarning(lcHistory).noquote() << "Cannot delete the emptied history journal:" << std::strerror(errno);
        return QString();
    });
    _backgroundSave = save;
    startDetached(_finishBackgroundSave(save, _pending), "history save");
}

QCoro::Task<> ReceivedHistoryService::_finishBackgroundSave(QFuture<QString> save, history_file::Changes saved)
{
    QPointer<ReceivedHistoryService> guard(this);
    const QString error = co_await save;
    if (!guard)
        co_return;
    if (!error.isEmpty()) {
        // The entries stay in the journal, and the retry timer writes them later.
        qCWarning(lcHistory).noquote() << "History not saved whole yet:" << error;
        _retryTimer.start();
        co_return;
    }
    for (const ReceivedFile &file : saved.adds)
        _pending.adds.removeOne(file);
    for (const QString &id : saved.removedIds)
        _pending.removedIds.remove(id);
    // The lines appended since the save read the journal wait for the next one.
    _journalEntries = std::max(0, _journalEntries - _journalEntriesSaved);
    _journalEntriesSaved = 0;
    if (std::exchange(_saveAgain, false))
        _saveJournaled();
    else if (_journalEntries > 0 && !_journalTimer.isActive())
        _journalTimer.start(); // what came in during the save: written whole once adds pause
    // The save wrote what other processes had added too.
    _reload();
}

void ReceivedHistoryService::_waitForBackgroundSave()
{
    // The whole save under way, and the deletion of an emptied journal, so that this save
    // can empty the journal too.
    _saveWork.waitForDone();
}

QCoro::Task<> ReceivedHistoryService::removeByPath(QString path)
{
    // Removed by id from what is on disk, so that entries another process added meanwhile
    // stay.
    const auto atPath = [&](const ReceivedFile &file) { return file.path == path; };
    for (const ReceivedFile &file : std::as_const(_files)) {
        if (atPath(file))
            _pending.removedIds.insert(file.id);
    }
    _pending.adds.removeIf(atPath);
    _files.removeIf(atPath);
    _saveOrRetryLater();
    _emit();
    co_return;
}

QCoro::Task<> ReceivedHistoryService::clear()
{
    // What this process shows goes; what another one adds meanwhile stays.
    for (const ReceivedFile &file : std::as_const(_files))
        _pending.removedIds.insert(file.id);
    _pending.adds.clear();
    _files.clear();
    _saveOrRetryLater();
    _emit();
    co_return;
}

void ReceivedHistoryService::stop()
{
    if (_closed)
        return;
    _foldJournalIn();
    _closed = true;
    _watcher.reset();
    _reloadTimer.stop();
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
    // Saves of this process never overlap (one under way on _saveWork is waited for first).
    _waitForBackgroundSave();
    history_file::Changes changes = _pending;
    if (_unreadableOnDisk) {
        _keepUnreadableCopy();
        // What was read of it before the bad entry, with every change made since.
        changes = {};
        changes.base = _files;
    }
    try {
        _files = history_file::writeMerged(_paths(), changes, kMaxEntries);
    } catch (const FormatError &) {
        _unreadableOnDisk = true; // another writer left a file that does not decode
        throw;
    }
    _pending = {};
    _journalTimer.stop();
    _saveAgain = false;
    _journalEmptied();
}

void ReceivedHistoryService::_journalEmptied()
{
    _journalEntries = 0;
    _journalEntriesSaved = 0;
    _closeJournal(); // the next entry goes into a new journal
    _deleteRetiredJournal();
}

void ReceivedHistoryService::_deleteRetiredJournal()
{
    _saveWork.start([path = QFile::encodeName(_retiredJournalFile())] {
        if (::unlink(path.constData()) != 0 && errno != ENOENT)
            qCWarning(lcHistory).noquote() << "Cannot delete the emptied history journal:" << std::strerror(errno);
    });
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

void ReceivedHistoryService::_watch()
{
    const QString folder = platform::applicationSupportDirectory();
    if (_closed || _watcher || !QDir().mkpath(folder))
        return;
    _watcher = std::make_unique<QFileSystemWatcher>();
    // The folder tells of whole saves (a new file renamed in, the journal moved aside), the
    // journal of each append.
    _watcher->addPath(folder);
    connect(_watcher.get(), &QFileSystemWatcher::directoryChanged, this, &ReceivedHistoryService::_reloadSoon);
    connect(_watcher.get(), &QFileSystemWatcher::fileChanged, this, &ReceivedHistoryService::_reloadSoon);
    _watchJournal();
}

void ReceivedHistoryService::_watchJournal()
{
    const QString journal = _journalFile();
    // A journal moved aside is no longer watched; its successor is, once it exists.
    if (_watcher && !_watcher->files().contains(journal) && QFileInfo::exists(journal))
        _watcher->addPath(journal);
}

void ReceivedHistoryService::_reloadSoon()
{
    _watchJournal();
    _reloadTimer.start();
}

void ReceivedHistoryService::_reload()
{
    // While a change of this process is not on disk yet, the list in memory is ahead.
    if (_closed || _unreadableOnDisk || _retryTimer.isActive())
        return;
    std::optional<QList<ReceivedFile>> onDisk;
    {
        const history_file::Lock lock(_lockFile(), history_file::Lock::Mode::shared);
        onDisk = history_file::readMerged(_paths());
    }
    if (!onDisk)
        return;
    QList<ReceivedFile> files = _pending.appliedTo(*std::move(onDisk), kMaxEntries);
    if (files == _files)
        return;
    _files = std::move(files);
    _emit();
}

void ReceivedHistoryService::_emit()
{
    if (_closed)
        return;
    Q_EMIT filesChanged(_files);
}

} // namespace ferlox
