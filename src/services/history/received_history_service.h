#pragma once

#include "models/received_file.h"

#include <QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

namespace ferlox {

Q_DECLARE_LOGGING_CATEGORY(lcHistory)

// The files this device received, newest first, at most 200, kept in
// received_history.json in the application support folder. Every change is saved at once
// and published as a new snapshot on filesChanged.
class ReceivedHistoryService : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxEntries = 200;

    explicit ReceivedHistoryService(QObject *parent = nullptr);

    // Loads the file and publishes the first snapshot. Throws FormatError/TypeError for a
    // file that does not decode (the entries before the bad one are kept, nothing is
    // published).
    QCoro::Task<> start();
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

    QList<ReceivedFile> _files;
    bool _closed = false;
    // The file on disk could not be read: it is copied aside before a save replaces it.
    bool _unreadableOnDisk = false;
};

} // namespace ferlox
