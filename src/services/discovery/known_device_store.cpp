/*
 * Keeps the remembered devices as a JSON list in one file per folder. Each operation packs its
 * file work into a job for the store's own single-thread pool and awaits it; changes read the file
 * afresh, edit the list and write it back within one job, so no other job of the store comes
 * between. A file that cannot be decoded is renamed and reading goes on with an empty list. The
 * job only returns that fact, and the coroutine reports it afterwards.
 */
#include "services/discovery/known_device_store.h"

#include "platform/app_folders.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/discovery/discovery_service.h"
#include "support/async.h"
#include "support/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

namespace ferlox {

namespace {

// Attempts at a free name for the copy of an unreadable file (two in one microsecond are
// already unlikely).
constexpr int kMaxBackupNameAttempts = 100;

// What one read of the file found: the records, and where an unreadable file was moved.
struct ReadResult {
    QList<KnownDeviceRecord> records;
    // Empty unless a file was moved; reportMovedAside goes by this.
    QString movedTo;
    QString problem;
};

// Moves the unreadable file aside under a name that is not taken yet; no value when that
// fails, and the caller then keeps the reading error, so that the file is never overwritten.
std::optional<ReadResult> moveAside(const QString &path, const QString &problem)
{
    const QString base = path + QStringLiteral(".corrupt-") + Timestamp::now().toFileNameText();
    // Only a taken name leads to another try, with "-1", "-2" and so on appended; a failed rename
    // ends the search.
    for (int attempt = 0; attempt < kMaxBackupNameAttempts; ++attempt) {
        const QString target = attempt == 0 ? base : base + QLatin1Char('-') + QString::number(attempt);
        if (QFileInfo::exists(target))
            continue;
        if (!QFile::rename(path, target))
            break;
        return ReadResult{{}, target, problem};
    }
    return std::nullopt;
}

// Runs on the store's thread.
ReadResult readRecords(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    // A file that cannot be opened is not moved aside, since its content may be intact; the error
    // goes to the caller.
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    file.close();

    ReadResult result;
    try {
        const Json value = parseJson(bytes);
        // Any other top level (an object, a number) is no list of this program's: it is
        // moved aside like a file that does not decode, never overwritten.
        if (!value.is_array())
            throw FormatError(QStringLiteral("%1 holds no list").arg(path));
        for (const Json &element : value) {
            // Elements that are not objects are skipped, and so are gone from the file after the
            // next save.
            if (element.is_object())
                result.records.append(KnownDeviceRecord::fromJson(element));
        }
    } catch (const FormatError &e) {
        // One bad record gives up the whole file: the records read before it are not returned, but
        // remain in the moved copy.
        if (auto moved = moveAside(path, e.message()))
            return *moved;
        // Thrown on, so that upsertAll and remove stop before they reach saveRecords.
        throw;
    } catch (const TypeError &e) {
        if (auto moved = moveAside(path, e.message()))
            return *moved;
        throw;
    }
    return result;
}

// Runs on the store's thread: creates the folder when missing and replaces the file.
void saveRecords(const QString &directory, const QString &path, const QList<KnownDeviceRecord> &records)
{
    if (!QDir().mkpath(directory))
        throw FileSystemError(QStringLiteral("Cannot create folder %1").arg(directory));
    Json array = Json::array();
    for (const auto &record : records)
        array.push_back(record.toJson());
    const QByteArray bytes = dumpIndented(array);
    // The old file stays in place until commit succeeds, so a failed write does not cost the
    // earlier list.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

void reportMovedAside(const ReadResult &result)
{
    if (result.movedTo.isEmpty())
        return;
    qCWarning(lcDiscovery).noquote() << "Unreadable remembered-devices file moved to" << result.movedTo
                                     << ":" << result.problem;
    DiagnosticLogService::instance().warning(QStringLiteral("Known devices file unreadable"),
                                             {{QStringLiteral("file"), result.movedTo},
                                              {QStringLiteral("error"), result.problem}});
}

} // namespace

Json KnownDeviceRecord::toJson() const
{
    Json object = Json::object();
    object["host"] = toStd(host);
    object["name"] = toStd(name);
    object["savedAt"] = toStd(savedAt.toIso8601());
    return object;
}

KnownDeviceRecord KnownDeviceRecord::fromJson(const Json &object)
{
    KnownDeviceRecord record;
    record.host = json::optionalString(object, "host").value_or(QString());
    record.name = json::optionalString(object, "name").value_or(QString());
    const auto savedAt = json::optionalString(object, "savedAt");
    const auto parsed = savedAt ? Timestamp::parseIso8601(*savedAt) : std::nullopt;
    // A missing or unreadable time becomes the epoch, which keeps the record instead of failing
    // the load.
    record.savedAt = parsed.value_or(Timestamp::fromMicrosSinceEpoch(0));
    return record;
}

std::shared_ptr<KnownDeviceStore> KnownDeviceStore::forDirectory(const QString &directory)
{
    // Main thread only, like every caller of the store.
    static QHash<QString, std::weak_ptr<KnownDeviceStore>> stores;
    // "data" and "data/" give the same key and so share one store. Two stores on one file would
    // have two threads, and one could overwrite the other's change.
    const QString key = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    // The weak pointer does not keep a store alive; once its last user is gone, lock gives null
    // and a new store takes its place.
    if (auto existing = stores.value(key).lock())
        return existing;
    std::shared_ptr<KnownDeviceStore> store(new KnownDeviceStore(key));
    stores.insert(key, store);
    return store;
}

std::shared_ptr<KnownDeviceStore> KnownDeviceStore::instance()
{
    return forDirectory(platform::applicationSupportDirectory());
}

KnownDeviceStore::KnownDeviceStore(QString directory) : _directory(std::move(directory))
{
    // One thread makes the jobs run one after another, which the read, edit and write in upsertAll
    // and remove depend on.
    _io.setMaxThreadCount(1);
}

KnownDeviceStore::~KnownDeviceStore()
{
    // Jobs already handed over finish first, so a change under way still reaches the file.
    _io.waitForDone();
}

QString KnownDeviceStore::_storageFile() const
{
    return QDir(_directory).filePath(QString::fromLatin1(kFileName));
}

QCoro::Task<QList<KnownDeviceRecord>> KnownDeviceStore::load()
{
    const QString path = _storageFile();
    auto work = [path] { return readRecords(path); };
    ReadResult result = co_await runOnPool(&_io, std::move(work));
    reportMovedAside(result);
    co_return std::move(result.records);
}

QCoro::Task<> KnownDeviceStore::upsert(KnownDeviceRecord record)
{
    co_await upsertAll({std::move(record)});
}

QCoro::Task<> KnownDeviceStore::upsertAll(QList<KnownDeviceRecord> newest)
{
    const QString path = _storageFile();
    const QString directory = _directory;
    // Captures copies, not the store, so the job needs none of its members.
    auto work = [path, directory, newest] {
        ReadResult current = readRecords(path);
        QList<KnownDeviceRecord> records = current.records;
        for (const auto &record : newest) {
            // Replaces by host and puts the record first. With A, B stored and B, C given, the
            // list becomes C, B, A: the last one given leads, and a host given twice keeps its
            // later record.
            records.removeIf([&](const KnownDeviceRecord &other) { return other.host == record.host; });
            records.prepend(record);
        }
        // Cuts from the end, where the hosts that have gone longest without an upsert are.
        if (records.size() > kMaxRecords)
            records.resize(kMaxRecords);
        saveRecords(directory, path, records);
        current.records.clear();
        return current;
    };
    const ReadResult result = co_await runOnPool(&_io, std::move(work));
    reportMovedAside(result);
}

QCoro::Task<> KnownDeviceStore::remove(QString host)
{
    const QString path = _storageFile();
    const QString directory = _directory;
    auto work = [path, directory, host] {
        ReadResult current = readRecords(path);
        QList<KnownDeviceRecord> records = current.records;
        // The file is rewritten only if a record was removed; an unknown host leaves it alone.
        if (records.removeIf([&](const KnownDeviceRecord &record) { return record.host == host; }) > 0)
            saveRecords(directory, path, records);
        current.records.clear();
        return current;
    };
    const ReadResult result = co_await runOnPool(&_io, std::move(work));
    reportMovedAside(result);
}

QCoro::Task<> KnownDeviceStore::flush()
{
    // On the single thread this empty job gets its turn after those queued before it, so its end
    // means they are done.
    auto nothing = [] {};
    co_await runOnPool(&_io, std::move(nothing));
}

} // namespace ferlox
