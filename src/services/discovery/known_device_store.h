#pragma once

#include "support/json.h"
#include "support/timestamp.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QThreadPool>
#include <memory>

namespace ferlox {

// One remembered host: an address this device heard from or that the user typed.
struct KnownDeviceRecord {
    QString host;    // IPv4 address text; no two records share one
    QString name;    // may be empty
    Timestamp savedAt;

    // {"host": ..., "name": ..., "savedAt": local ISO-8601 time}, in this order.
    Json toJson() const;
    // Reads an object whose members may be missing or null (empty texts, the epoch for an
    // absent or unreadable time). Throws TypeError for a member of another JSON type.
    static KnownDeviceRecord fromJson(const Json &object);

    bool operator==(const KnownDeviceRecord &) const = default;
};

// Keeps known_devices.json in the application support folder: the remembered hosts, newest
// first, at most kMaxRecords of them.
//
// There is one store per folder in a process (forDirectory), and it reads and writes its
// file on one thread of its own, one job after another in the order they were asked for:
// an upsert therefore always sees the result of the one before it, and none is lost.
//
// A file that is not valid JSON, or that holds a member of the wrong type, is moved aside
// under its name followed by ".corrupt-" and the time, a warning is logged, and the store
// goes on as if it were empty; it never overwrites the unreadable file.
class KnownDeviceStore {
public:
    // Hosts kept: enough for every device of a home or office, small enough to announce to
    // each of them every cycle.
    static constexpr int kMaxRecords = 50;
    static constexpr auto kFileName = "known_devices.json";

    // The store of the given folder (created on first use, shared while anyone holds it).
    static std::shared_ptr<KnownDeviceStore> forDirectory(const QString &directory);
    // The store of the platform's application support folder.
    static std::shared_ptr<KnownDeviceStore> instance();

    ~KnownDeviceStore();
    KnownDeviceStore(const KnownDeviceStore &) = delete;
    KnownDeviceStore &operator=(const KnownDeviceStore &) = delete;

    // The remembered records, newest first. Throws FileSystemError when the file exists
    // but cannot be read.
    QCoro::Task<QList<KnownDeviceRecord>> load();
    // Makes the record the newest, replacing the record of the same host, and keeps the
    // newest kMaxRecords. Throws FileSystemError when the file cannot be written.
    QCoro::Task<> upsert(KnownDeviceRecord record);
    // upsert of each record in list order (the last one ends newest), with one read and
    // one write of the file.
    QCoro::Task<> upsertAll(QList<KnownDeviceRecord> records);
    // Forgets the record of the host, keeping the others in their order; the file is left
    // untouched when no record has that host. Throws FileSystemError when the file cannot
    // be written.
    QCoro::Task<> remove(QString host);
    // Completes when every load, upsert and remove asked for before it has finished.
    QCoro::Task<> flush();

    QString _storageFile() const;
    QString directory() const { return _directory; }

private:
    explicit KnownDeviceStore(QString directory);

    QString _directory;
    QThreadPool _io; // one thread: the jobs of this file, in order
};

} // namespace ferlox
