#pragma once

#include "models/received_file.h"

#include <QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

namespace ferlox {

Q_DECLARE_LOGGING_CATEGORY(lcHistory)

// The files this device received, newest first, at most 200, kept in
// received_history.json in the application support folder. Every change is saved at once
// and published as a new snapshot on filesChanged.
class ReceivedHistoryService : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxEntries = 200;
    // After a save that failed, the history in memory is saved again this often until a
    // save succeeds (a full disk or a blocked folder may clear up while the program runs).
    static constexpr std::chrono::seconds kSaveRetryInterval{30};

    explicit ReceivedHistoryService(QObject *parent = nullptr);

    // Loads the file and publishes the first snapshot. Throws FormatError/TypeError for a
    // file that does not decode (the entries before the bad one are kept, nothing is
    // published).
    QCoro::Task<> start();
    // Each change is made in memory first. When the file cannot be written the change
    // throws FileSystemError, stays in memory unpublished, and is written (and published)
    // with the next save that succeeds: the next change or a retry after
    // kSaveRetryInterval.
    QCoro::Task<> add(ReceivedFile file);
    QCoro::Task<> removeByPath(QString path);
    QCoro::Task<> clear();
    // Closes the stream.
    void stop();

    QList<ReceivedFile> files() const { return _files; }

    // The history as the file holds it: indented JSON, no line end after the last "]".
    static QByteArray encode(const QList<ReceivedFile> &files);
    static QString _storageFile();

Q_SIGNALS:
    // The history stream: a new list after every change, newest first.
    void filesChanged(const QList<ferlox::ReceivedFile> &files);
    void closed();

private:
    void _load();
    void _save();
    void _emit();
    void _keepUnreadableCopy();
    // _save, and on failure the retry timer is started and the error rethrown.
    void _saveOrRetryLater();
    void _retrySave();

    QList<ReceivedFile> _files;
    bool _closed = false;
    // The file on disk could not be read: it is copied aside before a save replaces it.
    bool _unreadableOnDisk = false;
    QTimer _retryTimer;
};

} // namespace ferlox
