/*
 * Keeps the received history in two files: a JSON array, newest entry first, and a journal with
 * one JSON object per line, newest last. Reading replays the journal on top of the array.
 * writeMerged folds both and the pending changes into a new array, renames it over the old one and
 * then moves the journal aside, in that order, so that a crash in between repeats lines instead of
 * losing them. Writers exclude one another through an flock on a separate lock file, because the
 * history file's inode changes with each replacement.
 */
#include "services/history/history_file.h"

#include "services/history/received_history_service.h"
#include "support/errors.h"
#include "support/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <memory>
#include <optional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferlox::history_file {

namespace {

// What tells whether a file changed: another inode (replaced, recreated) or another size or
// change time (appended to).
struct Stamp {
    // Stays false when stat fails, so two stamps of a missing file are equal and its creation
    // shows as a change.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t changedSeconds = 0;
    // Tells apart changes within the same second, as finely as the file system records them.
    long changedNanoseconds = 0;

    bool operator==(const Stamp &) const = default;
};

Stamp stampOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

// Both files count, since a line appended to the journal alters the merged list just as a replaced
// history file does.
struct Stamps {
    Stamp history;
    Stamp journal;

    bool operator==(const Stamps &) const = default;
};

Stamps stampsOf(const Paths &paths)
{
    return {stampOf(paths.history), stampOf(paths.journal)};
}

// The text written beside the history file and synced; renamed over it by the caller.
std::unique_ptr<QTemporaryFile> writeSynced(const QString &historyPath, const QByteArray &text)
{
    // Created in the history's own folder so that the later rename stays within one file system
    // and is atomic. The object removes the file when destroyed, which cleans up after a throw or
    // an abandoned pass.
    auto file = std::make_unique<QTemporaryFile>(historyPath + QStringLiteral(".XXXXXX"));
    const auto fail = [&] {
        return FileSystemError(QStringLiteral("Cannot write %1: %2").arg(historyPath, file->errorString()));
    };
    if (!file->open())
        throw fail();
    // flush hands Qt's buffer to the kernel and fsync puts it on disk; without both, a crash after
    // the rename could leave the history's name on incomplete data.
    if (file->write(text) != text.size() || !file->flush() || ::fsync(file->handle()) != 0)
        throw fail();
    file->close();
    return file;
}

} // namespace

Lock::Lock(const QString &path, Mode mode)
{
    const QByteArray name = QFile::encodeName(path);
    // O_CLOEXEC keeps child processes from inheriting the descriptor, which would hold the lock
    // beyond this object's life.
    const auto open = [&] { return ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); };
    _fd = open();
    // ENOENT here usually means the folder does not exist yet, so it is created and the open tried
    // once more.
    if (_fd < 0 && errno == ENOENT && QDir().mkpath(QFileInfo(path).absolutePath()))
        _fd = open();
    if (_fd < 0) {
        qCWarning(lcHistory).noquote() << "Cannot open the history's lock file:" << std::strerror(errno);
        return;
    }
    int result = -1;
    do {
        // Blocks until the lock is granted; a signal may interrupt the wait, hence the loop on
        // EINTR.
        result = ::flock(_fd, mode == Mode::shared ? LOCK_SH : LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        qCWarning(lcHistory).noquote() << "Cannot lock the history:" << std::strerror(errno);
        ::close(_fd);
        _fd = -1;
    }
}

Lock::~Lock()
{
    if (_fd >= 0)
        ::close(_fd); // releases the lock
}

QList<ReceivedFile> readJournal(const QString &path)
{
    QList<ReceivedFile> lines;
    QFile journal(path);
    if (!journal.open(QIODevice::ReadOnly)) {
        if (journal.exists())
            qCWarning(lcHistory).noquote() << "Cannot read the history journal:" << journal.errorString();
        return lines;
    }
    for (const QByteArray &line : journal.readAll().split('\n')) {
        // The newline that ends the last line leaves an empty piece after the split.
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
    return lines;
}

qsizetype replayJournal(QList<ReceivedFile> &files, const QList<ReceivedFile> &lines)
{
    // The journal is emptied right after each whole write; a crash in between leaves lines
    // that the file already holds.
    qsizetype start = lines.size();
    // Walks back from the newest line to the first one the list already holds; only the lines
    // after it are new. With files [C, B, A] and lines [B, C, D], D is missing and C is found, so
    // D alone is prepended and 1 returned. Lines before the match stay out even if absent from the
    // list, so an entry removed by an earlier write does not come back.
    while (start > 0 && !files.contains(lines[start - 1]))
        --start;
    for (qsizetype i = start; i < lines.size(); ++i)
        files.prepend(lines[i]);
    return lines.size() - start;
}

// A missing history file counts as an empty list, but one that exists and cannot be read or
// decoded gives nullopt, so that writeMerged throws instead of replacing it.
std::optional<QList<ReceivedFile>> readMerged(const Paths &paths)
{
    QList<ReceivedFile> files;
    QFile file(paths.history);
    if (file.open(QIODevice::ReadOnly)) {
        const std::optional<Json> value = tryParseJson(file.readAll());
        if (!value || !value->is_array())
            return std::nullopt;
        try {
            for (const Json &element : *value) {
                if (element.is_object())
                    files.append(ReceivedFile::fromJson(element));
            }
        } catch (const RecoverableError &) {
            return std::nullopt;
        }
    } else if (file.exists()) {
        return std::nullopt;
    }
    replayJournal(files, readJournal(paths.journal));
    return files;
}

QList<ReceivedFile> Changes::appliedTo(QList<ReceivedFile> files, qsizetype maxEntries) const
{
    // Prepending in reverse keeps the order of adds: [N2, N1] before [A] gives [N2, N1, A].
    for (auto it = adds.crbegin(); it != adds.crend(); ++it)
        files.prepend(*it);
    // Runs after the additions, so a removed id also drops an entry just added, and before the
    // cut, so removals make room for older entries.
    if (!removedIds.isEmpty())
        files.removeIf([this](const ReceivedFile &file) { return removedIds.contains(file.id); });
    if (files.size() > maxEntries)
        files.resize(maxEntries);
    return files;
}

QList<ReceivedFile> writeMerged(const Paths &paths, const Changes &changes, qsizetype maxEntries)
{
    const QString folder = QFileInfo(paths.history).absolutePath();
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create folder %1").arg(folder));
    // First without the lock; when a writer came in between, again under it.
    for (const bool underLock : {false, true}) {
        std::optional<Lock> lock;
        if (underLock)
            lock.emplace(paths.lock, Lock::Mode::exclusive);
        // Taken before anything is read, so a change made during the reading shows in the later
        // comparison.
        const Stamps before = stampsOf(paths);
        // A given base stands in for the history file's content; the journal is still read from
        // disk.
        std::optional<QList<ReceivedFile>> onDisk = changes.base;
        if (onDisk)
            replayJournal(*onDisk, readJournal(paths.journal));
        else
            onDisk = readMerged(paths);
        if (!onDisk)
            throw FormatError(QStringLiteral("The history file %1 can no longer be read").arg(paths.history));
        const QList<ReceivedFile> files = changes.appliedTo(*onDisk, maxEntries);
        const std::unique_ptr<QTemporaryFile> written = writeSynced(paths.history, ReceivedHistoryService::encode(files));
        // Reading, encoding and syncing are done by now, so on the first pass the lock covers
        // little more than the comparison and the rename.
        if (!lock)
            lock.emplace(paths.lock, Lock::Mode::exclusive);
        // The result is stale if either file changed meanwhile. Leaving the pass drops the
        // temporary file and the lock, and the second pass does the whole work while holding it.
        if (!underLock && stampsOf(paths) != before)
            continue;
        if (::rename(QFile::encodeName(written->fileName()).constData(), QFile::encodeName(paths.history).constData()) != 0)
            throw FileSystemError(QStringLiteral("Cannot replace %1: %2").arg(paths.history, QString::fromLocal8Bit(std::strerror(errno))));
        written->setAutoRemove(false);
        retireJournal(paths);
        return files;
    }
    // The first pass returns, throws or continues; the second can only return or throw.
    Q_UNREACHABLE();
}

bool retireJournal(const Paths &paths)
{
    // Moved aside rather than emptied in place: truncating would first wait until its pages
    // are written back, which behind a large transfer's write-back takes a while.
    if (::rename(QFile::encodeName(paths.journal).constData(), QFile::encodeName(paths.retiredJournal).constData()) == 0)
        return true;
    // No journal is the ordinary case when nothing was appended since the last write, so it gives
    // false without a warning.
    if (errno != ENOENT)
        qCWarning(lcHistory).noquote() << "Cannot empty the history journal:" << std::strerror(errno);
    return false;
}

} // namespace ferlox::history_file
