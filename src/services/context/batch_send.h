#pragma once

#include "models/nearby_device.h"
#include "models/transfer_task.h"
#include "services/context/send_list.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace ferlox {

class HttpTransferService;

// One send action of the user: the chosen files handed to the transfer service one after
// another, each to its end (completed, failed, paused, or handed over as a pull offer)
// before the next begins, while the next file's first chunk is read ahead. The window's
// send button and drop, and `ferlox-cli send`, go this one way.
struct BatchSend {
    // Resumptions of a file whose attempt failed (the window leaves that to the user's retry).
    int retries = 0;
    std::chrono::milliseconds retryDelay{3000};
    // The task id of the (one) file: continues a transfer an earlier run began.
    std::optional<QString> taskId;
    // Checked before each file and each resumption: true ends the batch there.
    std::function<bool()> stopRequested;
    // Waits out the pause before a resumption; empty: a plain timer.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> waitBeforeRetry;
    // Tells that a file's attempt is about to start (its task id), and that a file was not
    // there to send (its path).
    std::function<void(const QString &taskId)> onFileStarted;
    std::function<void(const QString &filePath)> onFileMissing;
    // Runs after each attempt of a file, before it is looked at (a test aid may pause and
    // resume the file here).
    std::function<QCoro::Task<>(const QString &taskId)> afterAttempt;
    // Tells of a failed attempt that is resumed after the delay (attempt counts from 1).
    std::function<void(const TransferTask &task, int attempt)> onRetry;
    // Runs once a file is done with (its last task state), before the next file begins.
    std::function<QCoro::Task<>(const TransferTask &task)> onFileEnded;

    // The ids of the files' tasks, in the files' order (missing files have none).
    QCoro::Task<QStringList> run(HttpTransferService &service, QStringList files, NearbyDevice device) const;
    // The same for files that may belong to chosen folders (SendList).
    QCoro::Task<QStringList> run(HttpTransferService &service, QList<SendItem> files, NearbyDevice device) const;

    // The chosen entries that name a file (empty entries left out), in their order.
    static QStringList chosenPaths(const QStringList &chosen);
    // The sum of the files' sizes from the file system's metadata, read off the event
    // loop; a file gone since it was chosen adds 0.
    static QCoro::Task<qint64> totalBytes(QStringList files);
};

} // namespace ferlox
