#pragma once

#include "models/received_file.h"
#include "services/history/history_file.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class QFileSystemWatcher;

namespace ferlox {

Q_DECLARE_LOGGING_CATEGORY(lcHistory)

// The files this device received, newest first, at most 200, kept in
// received_history.json in the application support folder. Every change is saved at once
// and published as a new snapshot on filesChanged.
//
// An added entry is saved by appending one line to received_history.journal beside the
// history file; the whole history is written (and the journal emptied) once adds pause or
// the journal grows long (on a thread of its own: its sync may wait behind the write-back of
// a large received file), at every other change and at stop. Loading reads both. A batch
// of hundreds of small files thus costs one short append per file instead of a rewrite and
// sync of the whole history each, and an entry is on disk before its add completes.
//
// Other processes of the user may write the same history (a background `ferlox-cli receive`
// beside the window): every write goes through history_file, which locks and applies this
// process's changes (adds, and removals by id) to what is on disk then. Once started, the
// service watches the files and publishes what others wrote.
class ReceivedHistoryService : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxEntries = 200;
    // After a save that failed, the history in memory is saved again this often until a
    // save succeeds (a full disk or a blocked folder may clear up while the program runs).
    static constexpr std::chrono::seconds kSaveRetryInterval{30};
    // The whole history is written this long after the last add (a batch's adds come
    // milliseconds apart, so a batch ends in one rewrite)...
    static constexpr std::chrono::milliseconds kJournalQuiet{500};
    // ...or, while adds go on, every this many entries, so that the file does not fall far
    // behind the journal.
    static constexpr int kMaxJournalEntries = 100;
    // What another process wrote is read this long after the files last changed (a batch
    // of its adds is read once).
    static constexpr std::chrono::milliseconds kReloadDelay{200};

    struct Options {
        // Runs on the save's thread when a background whole save starts, before it writes;
        // empty in the program. Tests hold a save here to add entries while it runs.
        std::function<void()> beforeBackgroundSave;
    };

    explicit ReceivedHistoryService(QObject *parent = nullptr);
    explicit ReceivedHistoryService(Options options, QObject *parent = nullptr);
    // Writes what the journal holds into the history file when it can.
    ~ReceivedHistoryService() override;

    // Loads the file, publishes the first snapshot and starts watching the files. Throws
    // FormatError/TypeError for a file that does not decode (the entries before the bad one
    // are kept, nothing is published).
    QCoro::Task<> start();
    // Each change is made in memory first. When the file cannot be written the change
    // throws FileSystemError, stays in memory unpublished, and is written (and published)
    // with the next save that succeeds: the next change or a retry after
    // kSaveRetryInterval.
    QCoro::Task<> add(ReceivedFile file);
    QCoro::Task<> removeByPath(QString path);
    QCoro::Task<> clear();
    // Writes what the journal holds into the history file, then closes the stream.
    void stop();

    QList<ReceivedFile> files() const { return _files; }

    // The history as the file holds it: indented JSON, no line end after the last "]".
    static QByteArray encode(const QList<ReceivedFile> &files);
    static QString _storageFile();
    static QString _journalFile();
    // Where an emptied journal waits to be deleted.
    static QString _retiredJournalFile();
    // What every process that writes the history locks (history_file::Lock).
    static QString _lockFile();

Q_SIGNALS:
    // The history stream: a new list after every change, newest first.
    void filesChanged(const QList<ferlox::ReceivedFile> &files);
    void closed();

private:
    static history_file::Paths _paths();
    void _load();
    // The journal's entries after the last one the loaded history holds go in front,
    // oldest first (those before it were saved whole, or cut at 200).
    void _loadJournal();
    // This process's changes written whole over what is on disk; then the journal is
    // emptied and the list in memory is what was written.
    void _save();
    // Appends file's entry to the journal; false when that failed (the caller saves whole).
    bool _appendToJournal(const ReceivedFile &file);
    // The journal opened for appending (kept open between entries); -1 when it cannot be.
    int _openJournal();
    void _closeJournal();
    // The whole save that the journal waits for, started on _saveWork; a failure is logged
    // and retried later.
    void _saveJournaled();
    QCoro::Task<> _finishBackgroundSave(QFuture<QString> save, history_file::Changes saved);
    // Watches the history's folder and journal for what other processes write.
    void _watch();
    void _watchJournal();
    void _reloadSoon();
    // What is on disk with this process's unsaved changes applied, published when it differs.
    void _reload();
    // Waits for the work on _saveWork (a whole save under way, so that saves never overlap).
    void _waitForBackgroundSave();
    // At stop and exit: the whole history written now when the journal holds entries.
    void _foldJournalIn();
    // After a whole save: the journal was moved aside, and it is deleted on _saveWork.
    void _journalEmptied();
    void _deleteRetiredJournal();
    void _emit();
    void _keepUnreadableCopy();
    // _save, and on failure the retry timer is started and the error rethrown.
    void _saveOrRetryLater();
    void _retrySave();

    Options _options;
    QList<ReceivedFile> _files;
    // Changes not yet in the history file or the journal (an add whose append failed, the
    // removals) that the next whole save applies.
    history_file::Changes _pending;
    bool _closed = false;
    // The file on disk could not be read: it is copied aside before a save replaces it.
    bool _unreadableOnDisk = false;
    QTimer _retryTimer;
    // Lines this process appended since the journal was last emptied, and how many of them
    // the last whole save started on held: a whole save is due every kMaxJournalEntries new
    // lines, not at every line while a save runs.
    int _journalEntries = 0;
    int _journalEntriesSaved = 0;
    QTimer _journalTimer;
    std::unique_ptr<QFileSystemWatcher> _watcher;
    QTimer _reloadTimer;
    int _journalFd = -1;
    QByteArray _journalFdPath; // the journal _journalFd was opened as
    QFuture<QString> _backgroundSave; // its error text, empty when it succeeded
    bool _saveAgain = false;          // a whole save was asked for while one ran
    QThreadPool _saveWork;            // one thread; declared last, so its work ends first
};

} // namespace ferlox
