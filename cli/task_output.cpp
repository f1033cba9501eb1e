/*
 * Turns lists of transfer tasks into terminal output, as JSON for scripts or as progress lines for
 * people. Both classes work by comparing a snapshot with what they remember under each task id:
 * TaskChangeLines keeps the whole last snapshot and passes the differing tasks to
 * taskSnapshotJson, while TaskProgressPrinter keeps a status, clocks and a starting byte count.
 * The same object must therefore receive the successive snapshots of a run.
 */
#include "task_output.h"

#include "cli_common.h"
#include "support/json.h"

namespace ferlox::cli {

namespace {

// Progress lines of one task are printed at most this often.
constexpr qint64 kProgressIntervalMs = 500;
constexpr int kBarWidth = 24;

// Expects progress from 0 to 1. Adding 0.5 before the cast rounds to the nearest cell: 0.33 gives
// 7.92 + 0.5 = 8.42, so 8 of the 24 cells are filled.
QString bar(double progress)
{
    const int filled = static_cast<int>(progress * kBarWidth + 0.5);
    return QStringLiteral("[") + QString(filled, QLatin1Char('#')) + QString(kBarWidth - filled, QLatin1Char('-'))
           + QStringLiteral("]");
}

QString speed(qint64 bytes, qint64 ms)
{
    // Also keeps the division below from dividing by zero when a task is printed in the
    // millisecond it was first seen.
    if (ms <= 0)
        return QStringLiteral("-");
    // Multiplied before dividing, so that whole-number division loses less: 3000000 bytes in 1500
    // ms are 2000000 bytes a second, shown as 1.9 MB/s.
    return formatBytes(bytes * 1000 / ms) + QStringLiteral("/s");
}

// Time left at the speed so far, as m:ss; "-" while there is no speed yet.
QString timeLeft(qint64 remaining, qint64 moved, qint64 ms)
{
    if (remaining <= 0)
        return QStringLiteral("0:00 left");
    if (moved <= 0 || ms <= 0)
        return QStringLiteral("- left");
    // Milliseconds per byte moved, applied to the rest: 10000000 bytes left after 2000000 in 3000
    // ms give 15000 ms, printed as 0:15.
    const qint64 seconds = remaining * ms / moved / 1000;
    // Minutes are not carried into hours: 3725 seconds read 62:05.
    return QStringLiteral("%1:%2 left").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(static_cast<double>(bytes) / 1024.0, 0, 'f', 1);
    if (bytes < 1024LL * 1024 * 1024)
        return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0), 0, 'f', 1);
}

QString taskSnapshotJson(const QList<TransferTask> &tasks)
{
    Json list = Json::array();
    for (const TransferTask &task : tasks) {
        Json item = Json::object();
        item["id"] = toStd(task.id);
        item["fileName"] = toStd(task.fileName);
        item["status"] = toStd(task.statusName());
        item["direction"] = toStd(task.directionName());
        item["peerName"] = toStd(task.peerName);
        item["transferredBytes"] = task.transferredBytes;
        item["totalBytes"] = task.totalBytes;
        item["savedPath"] = task.savedPath ? Json(toStd(*task.savedPath)) : Json(nullptr);
        // The task's message line, as scripts have always read it: its error, else its note.
        item["errorMessage"] = task.errorMessage || task.note ? Json(toStd(task.messageText())) : Json(nullptr);
        list.push_back(std::move(item));
    }
    Json object = Json::object();
    object["tasks"] = std::move(list);
    return QString::fromUtf8(dumpCompact(object));
}

QString TaskChangeLines::next(const QList<TransferTask> &tasks)
{
    QList<TransferTask> changed;
    QHash<QString, TransferTask> current;
    current.reserve(tasks.size());
    for (const TransferTask &task : tasks) {
        const auto before = _last.constFind(task.id);
        // A task counts as changed when its id was not in the last snapshot or its contents
        // differ. A task that has vanished produces no output.
        if (before == _last.cend() || *before != task)
            changed.append(task);
        current.insert(task.id, task);
    }
    // Replaced as a whole, so vanished tasks are forgotten and one that returns is reported as
    // new.
    _last = std::move(current);
    return changed.isEmpty() ? QString() : taskSnapshotJson(changed);
}

void TaskProgressPrinter::update(const QList<TransferTask> &tasks)
{
    // Oldest first, so that lines of several tasks keep a stable order.
    for (auto it = tasks.crbegin(); it != tasks.crend(); ++it) {
        const TransferTask &task = *it;
        auto found = _seen.find(task.id);
        if (found == _seen.end()) {
            Seen seen;
            seen.started.start();
            // Bytes moved before the task was first seen are left out of the speed, because the
            // clock starts only now.
            seen.startBytes = task.transferredBytes;
            found = _seen.insert(task.id, seen);
        }
        Seen &seen = *found;
        // A new entry starts as queued, so a task first seen in another state counts as changed
        // and one already failed or canceled is still reported.
        const bool statusChanged = seen.status != task.status;
        seen.status = task.status;
        seen.transferred = task.transferredBytes;
        const qint64 ms = seen.started.elapsed();
        const qint64 moved = task.transferredBytes - seen.startBytes;
        switch (task.status) {
        case TransferStatus::completed:
            // File name and path go in with the last arg call, which fills its placeholders in one
            // pass, so a "%1" inside a name stays as it is.
            if (!seen.ended || statusChanged)
                printOut(QStringLiteral("%1 100%  %2 in %3 s, %4  %5 -> %6")
                             .arg(bar(1.0), formatBytes(task.transferredBytes))
                             .arg(static_cast<double>(ms) / 1000.0, 0, 'f', 1)
                             .arg(speed(moved, ms), task.fileName, task.savedPathText()));
            seen.ended = true;
            break;
        case TransferStatus::failed:
        case TransferStatus::canceled:
            if (statusChanged)
                printOut(QStringLiteral("%1 %2 %3: %4").arg(bar(task.progress()), task.statusName(), task.fileName,
                                                           task.messageText()));
            seen.ended = true;
            break;
        default:
            seen.ended = false;
            // A status change is printed at once; otherwise the interval since the task's own last
            // line decides. The timer is invalid until the first line.
            if (statusChanged || !seen.lastPrint.isValid() || seen.lastPrint.elapsed() >= kProgressIntervalMs) {
                seen.lastPrint.start();
                printOut(QStringLiteral("%1 %2%  %3 / %4  %5  %6  %7 (%8)")
                             .arg(bar(task.progress()))
                             .arg(task.percent(), 3)
                             .arg(formatBytes(task.transferredBytes), formatBytes(task.totalBytes),
                                  speed(moved, ms), timeLeft(task.totalBytes - task.transferredBytes, moved, ms),
                                  task.fileName, task.statusName()));
            }
            break;
        }
    }
}

} // namespace ferlox::cli
