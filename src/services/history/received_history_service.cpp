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
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferlox {

Q_LOGGING_CATEGORY(lcHistory, "ferlox.history")

namespace {

// The whole history file replaced by text in one step; throws FileSystemError.
void writeWhole(const QString &path, const QByteArray &text)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create folder %1").arg(folder));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
    if (file.write(text) != text.size() || !file.commit())
        throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

} // namespace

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
    // The journal stays open between entries (opening it for each one cost every received
    // file a path walk). It is opened afresh when the journal's name changed or the open
    // one is no longer in the folder, so no entry goes into a journal nobody reads.
    const QByteArray path = QFile::encodeName(_journalFile());
    struct stat info {};
    if (_journalFd >= 0 && (path != _journalFdPath || ::fstat(_journalFd, &info) != 0 || info.st_nlink == 0))
        _closeJournal();
    if (_journalFd >= 0)
        return _journalFd;
    const auto open = [&] { return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644); };
    int fd = open();
    if (fd < 0 && errno == ENOENT && QDir().mkpath(platform::applicationSupportDirectory()))
        fd = open();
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

QByteArray ReceivedHistoryService::encode(const QList<ReceivedFile> &files)
{
    Json array = Json::array();
    for (const ReceivedFile &file : files)
        array.push_back(file.toJson());
    return dumpIndented(array);
}

QCoro::Task<> ReceivedHistoryService::start()
{
    try {
        _load();
    } catch (const RecoverableError &) {
        // What the journal holds was added after the file's last whole save.
        _loadJournal();
        throw;
    }
    _loadJournal();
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
    QFile journal(_journalFile());
    if (!journal.open(QIODevice::ReadOnly)) {
        if (journal.exists())
            qCWarning(lcHistory).noquote() << "Cannot read the history journal:" << journal.errorString();
        return;
    }
    QList<ReceivedFile> lines;
    for (const QByteArray &line : journal.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // A line cut by a crash, or one that no longer decodes, is the only entry lost.
        const std::optional<Json> value = tryParseJson(line);
        std::optional<ReceivedFile> file;
        if (value && value->is_object()) {
            try {
                file = ReceivedFile::fromJson(*value);
            } catch (const RecoverableError &) {
            }
        }
        if (!file) {
            qCWarning(lcHistory) << "Skipped a history journal line that does not decode";
            continue;
        }
        lines.append(*file);
    }
    // The journal is emptied only after a whole save that nothing was appended during; a
    // crash before that, or adds during the save, leave lines that the file already holds.
    qsizetype start = lines.size();
    while (start > 0 && !_files.contains(lines[start - 1]))
        --start;
    for (qsizetype i = start; i < lines.size(); ++i)
        _files.prepend(lines[i]);
    _journalEntries = static_cast<int>(lines.size());
    if (lines.size() > start)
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
        ++_journalVersion;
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
    const QString path = _storageFile();
    // Encoded on the save's thread too: two hundred entries take the event loop a while.
    QFuture<QString> save = QtConcurrent::run(&_saveWork, [path, files = _files, hook = _options.beforeBackgroundSave] {
        if (hook)
            hook();
        try {
            writeWhole(path, encode(files));
        } catch (const RecoverableError &e) {
            return e.message();
        }
        return QString();
    });
    _backgroundSave = save;
    startDetached(_finishBackgroundSave(save, _journalVersion), "history save");
}

QCoro::Task<> ReceivedHistoryService::_finishBackgroundSave(QFuture<QString> save, quint64 journalVersion)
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
    if (_journalVersion == journalVersion)
        _emptyJournal();
    if (std::exchange(_saveAgain, false))
        _saveJournaled();
    else if (_journalEntries > 0 && !_journalTimer.isActive())
        _journalTimer.start(); // what came in during the save: written whole once adds pause
}

void ReceivedHistoryService::_waitForBackgroundSave()
{
    // The whole save under way, and the deletion of an emptied journal, so that this save
    // can empty the journal too.
    _saveWork.waitForDone();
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
    _foldJournalIn();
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
    // Saves never overlap (one under way on _saveWork is waited for first, so an older
    // list never lands after this one), and the file always holds the whole text of one.
    _waitForBackgroundSave();
    if (_unreadableOnDisk)
        _keepUnreadableCopy();
    writeWhole(_storageFile(), encode(_files));
    // The file now holds every entry; a journal left behind by a crash here only repeats
    // entries, which loading skips.
    _journalTimer.stop();
    _saveAgain = false;
    _emptyJournal();
}

void ReceivedHistoryService::_emptyJournal()
{
    ++_journalVersion;
    _journalEntries = 0;
    _journalEntriesSaved = 0;
    // Emptied in place, the journal would first wait until its pages are written back, which
    // behind a large transfer's write-back takes up to half a second of the event loop. It is
    // moved aside instead (no wait), and deleted on _saveWork, where that wait blocks nobody;
    // the next entry starts a new journal. While an earlier one still waits to go, this one
    // stays: what it holds is in the history file, and loading skips it.
    const QString retired = _retiredJournalFile();
    if (QFileInfo::exists(retired))
        return;
    _closeJournal(); // the next entry goes into a new journal
    if (::rename(QFile::encodeName(_journalFile()).constData(), QFile::encodeName(retired).constData()) != 0) {
        if (errno != ENOENT)
            qCWarning(lcHistory).noquote() << "Cannot empty the history journal:" << std::strerror(errno);
        return;
    }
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

void ReceivedHistoryService::_emit()
{
    if (_closed)
        return;
    Q_EMIT filesChanged(_files);
}

} // namespace ferlox
