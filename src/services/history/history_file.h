#pragma once

#include "models/received_file.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace ferlox::history_file {

// The history on disk, shared by every process of the user that receives (the window, a
// background `ferlox-cli receive`): received_history.json, written whole, and the journal
// beside it, to which an add appends one line. Every writer holds an advisory lock (flock)
// on received_history.lock in the same folder: shared to append to the journal, exclusive
// to replace the history file and empty the journal. A whole write applies its changes to
// what is on disk at that moment, so that no writer loses what another one added.

struct Paths {
    QString history;
    QString journal;
    QString retiredJournal; // where an emptied journal waits to be deleted
    QString lock;
};

// The advisory lock on paths.lock, released when it goes. A lock file that cannot be made
// (a folder that cannot be written) leaves it unheld; what the holder then writes fails on
// its own.
class Lock {
public:
    enum class Mode { shared, exclusive };
    Lock(const QString &path, Mode mode);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    int _fd = -1;
};

// The journal's entries that decode, oldest first (a line cut by a crash is skipped).
QList<ReceivedFile> readJournal(const QString &path);
// The journal's entries after the last one files holds go in front of files, oldest first
// (those before it were saved whole, or cut at the bound). Returns how many went in.
qsizetype replayJournal(QList<ReceivedFile> &files, const QList<ReceivedFile> &lines);

// The history as the two files hold it now: nullopt when the history file is there but
// cannot be read or holds no list of entries.
std::optional<QList<ReceivedFile>> readMerged(const Paths &paths);

// What a process changed since it last read the history.
struct Changes {
    QList<ReceivedFile> adds; // newest first; in neither file yet
    QSet<QString> removedIds;
    // Stands in for what is on disk (whose history file could not be read).
    std::optional<QList<ReceivedFile>> base;

    bool isEmpty() const { return adds.isEmpty() && removedIds.isEmpty() && !base; }
    // The history with these changes applied, at most maxEntries long.
    QList<ReceivedFile> appliedTo(QList<ReceivedFile> files, qsizetype maxEntries) const;
};

// Writes the history on disk with the changes applied in one step (a file beside, synced,
// renamed over it) and empties the journal; returns the list written. The exclusive lock is
// held only to check that nobody wrote meanwhile and to rename, so that appends do not wait
// behind the sync; when somebody did, the write is done again under the lock. Throws
// FileSystemError, and FormatError when the history file turned unreadable.
QList<ReceivedFile> writeMerged(const Paths &paths, const Changes &changes, qsizetype maxEntries);

// Moves the journal aside (its entries are in the history file); the caller deletes it.
// Held under the exclusive lock. False when it failed (the reason is logged).
bool retireJournal(const Paths &paths);

} // namespace ferlox::history_file
