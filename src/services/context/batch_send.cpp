/*
 * Sends the files of one send action to a single device, one at a time, as a coroutine. The
 * overload for plain paths wraps them as items without a folder and hands them to the other one.
 * That one loops over the files: wait for the batch, prepare the following file, send, resume
 * after failures, report the end. The service may be destroyed during any wait, so the service is
 * used again only after the guard has been checked.
 */
#include "services/context/batch_send.h"

#include "services/diagnostics/diagnostic_log_service.h"
#include "services/transfer/http_transfer_service.h"
#include "support/async.h"

#include <QCoroTimer>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QUuid>
#include <utility>

namespace ferlox {

namespace {

// The batches the files belong to (folder sends of one send action share one).
QSet<QString> batchesOf(const QList<SendItem> &files)
{
    // A set, so that folders sharing one batch id have endBatch called once for it.
    QSet<QString> batches;
    for (const SendItem &file : files) {
        if (!file.place.batch.isEmpty())
            batches.insert(file.place.batch);
    }
    return batches;
}

} // namespace

QCoro::Task<QStringList> BatchSend::run(HttpTransferService &service, QStringList files, NearbyDevice device) const
{
    QList<SendItem> items;
    items.reserve(files.size());
    for (QString &file : files)
        items.append(SendItem{std::move(file), {}});
    co_return co_await run(service, std::move(items), std::move(device));
}

QCoro::Task<QStringList> BatchSend::run(HttpTransferService &service, QList<SendItem> files, NearbyDevice device) const
{
    // The reference alone would dangle if the service went away during a co_await; the QPointer
    // turns null then.
    QPointer<HttpTransferService> guard(&service);
    DiagnosticLogService::instance().info(QStringLiteral("Batch send requested"),
                                          {{QStringLiteral("peer"), device.name},
                                           {QStringLiteral("host"), device.host},
                                           {QStringLiteral("count"), static_cast<qint64>(files.size())}});
    // A file's id is made as the file before it starts, so that it can be read ahead for its
    // task (not all up front: a folder of 20,000 files would make them in one go).
    const auto newId = [this] { return taskId.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces)); };
    // With taskId set, newId gives the same id on each call, so it suits a list of one file only.
    QString nextId = files.isEmpty() ? QString() : newId();
    const auto stopping = [this] { return stopRequested && stopRequested(); };
    QStringList ids;
    // Runs on every way out, the early co_return lines and exceptions included.
    const auto endBatches = qScopeGuard([guard, &files] {
        for (const QString &batch : batchesOf(files)) {
            if (guard)
                guard->endBatch(batch);
        }
    });
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (stopping())
            break;
        // A paused folder's files wait here until it is resumed; a canceled one ends here.
        if (const QString &batch = files[i].place.batch; !batch.isEmpty()) {
            const bool goOn = co_await service.batchMayGoOn(batch);
            if (!guard)
                co_return ids;
            if (!goOn)
                break;
        }
        // The id prepared in the previous round becomes this file's, and a new one is made for the
        // next. With three files, the last round leaves nextId empty.
        const QString id = std::exchange(nextId, i + 1 < files.size() ? newId() : QString());
        if (onFileStarted)
            onFileStarted(id);
        if (i + 1 < files.size())
            service.prepareNextFile(files[i + 1].path, nextId, files[i + 1].place);
        co_await service.sendFile(files[i].path, device, id, files[i].place);
        if (!guard)
            co_return ids;
        if (!service.task(id)) {
            if (onFileMissing)
                onFileMissing(files[i].path);
            continue;
        }
        ids.append(id);
        // attempt counts resumptions: with retries = 2 a file that keeps failing is sent once and
        // resumed twice.
        for (int attempt = 0;;) {
            if (afterAttempt) {
                co_await afterAttempt(id);
                if (!guard)
                    co_return ids;
            }
            const TransferTask task = *service.task(id);
            if (task.status != TransferStatus::failed || attempt >= retries || stopping())
                break;
            ++attempt;
            if (onRetry)
                onRetry(task, attempt);
            if (waitBeforeRetry)
                co_await waitBeforeRetry(retryDelay);
            else
                co_await QCoro::sleepFor(retryDelay);
            if (!guard)
                co_return ids;
            // A stop may have been requested during the delay; onFileEnded still runs for this
            // file before the outer loop ends.
            if (stopping())
                break;
            co_await service.resume(id);
            if (!guard)
                co_return ids;
        }
        if (onFileEnded) {
            co_await onFileEnded(*service.task(id));
            if (!guard)
                co_return ids;
        }
    }
    co_return ids;
}

QStringList BatchSend::chosenPaths(const QStringList &chosen)
{
    QStringList paths;
    for (const QString &path : chosen) {
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

QCoro::Task<qint64> BatchSend::totalBytes(QStringList files)
{
    // isFile is false for a folder too, so a folder adds nothing.
    co_return co_await runOnPool([files] {
        qint64 total = 0;
        for (const QString &file : files) {
            const QFileInfo info(file);
            if (info.isFile())
                total += info.size();
        }
        return total;
    });
}

} // namespace ferlox
