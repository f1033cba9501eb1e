#include "commands.h"
#include "command_options.h"

#include "models/nearby_device.h"
#include "services/history/received_history_service.h"
#include "services/transfer/http_transfer_service.h"
#include "services/transfer/transfer_protocol.h"
#include "support/async.h"
#include "support/errors.h"
#include "support/event_stream.h"
#include "task_output.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <limits>

namespace ferlox::cli {

namespace {

// Pause between a failed attempt and its resumption: long enough for a receiver that is
// being restarted to come back.
constexpr auto kRetryDelaySeconds = 3.0;
// How often waits look at the tasks and at a stop request.
constexpr auto kPollInterval = std::chrono::milliseconds(200);
// An offer shows completed once its last chunk is handed to the network; over a slow link
// that chunk is still on its way for a while. The offer is served until the peer confirms
// it, but not longer than this after it was completed.
constexpr auto kConfirmWait = std::chrono::seconds(120);

bool ended(TransferStatus status)
{
    return status == TransferStatus::completed || status == TransferStatus::failed
           || status == TransferStatus::canceled;
}

} // namespace

// ferlox-cli send: pushes files to a peer's receiver as the app does, with retries.
QCoro::Task<int> runSend(QStringList arguments)
{
    DevicePlatform platform = DevicePlatform::linux;
    int retries = 3;
    std::optional<QString> givenId;
    double seconds = 0;
    bool json = false;
    int port = protocol::kTransferPort;
    int listenPort = protocol::kTransferPort;
    std::optional<qint64> pauseAfterBytes;
    double resumeAfter = 0;
    std::optional<QString> platformName;
    CommandOptions parser(QStringLiteral("send"), QStringLiteral("HOST FILE..."),
                          QStringLiteral("Sends the files, one after the other, to the Ferlox receiver at HOST."));
    parser
        .option(QStringLiteral("--platform"), QStringLiteral("NAME"),
                QStringLiteral("the peer's platform: linux (default), macos, windows, android, ios, unknown;\n"
                               "phones get the files as pull offers"),
                CommandOptions::text(platformName))
        .option(QStringLiteral("--retries"), QStringLiteral("N"),
                QStringLiteral("resume a failed file up to N times, a few seconds apart (default 3)"),
                CommandOptions::wholeNumber(retries, 0, std::numeric_limits<int>::max()))
        .option(QStringLiteral("--id"), QStringLiteral("ID"),
                QStringLiteral("transfer id of the (one) file: continues a transfer an earlier run began"),
                CommandOptions::text(givenId))
        .option(QStringLiteral("--seconds"), QStringLiteral("N"),
                QStringLiteral("how long pull offers are served (default: until taken, rejected or stopped)"),
                CommandOptions::seconds(seconds))
        .flag(QStringLiteral("--json"), QStringLiteral("one JSON line per task snapshot on standard output"), json)
        .option(QStringLiteral("--port"), QStringLiteral("N"),
                QStringLiteral("the receiver's TCP port (default %1)").arg(protocol::kTransferPort),
                CommandOptions::wholeNumber(port, 1, 65535))
        .option(QStringLiteral("--listen-port"), QStringLiteral("N"),
                QStringLiteral("this device's receiver, which serves pull offers (default %1)").arg(protocol::kTransferPort),
                CommandOptions::wholeNumber(listenPort, 0, 65535))
        .option(QStringLiteral("--pause-after-bytes"), QStringLiteral("N"),
                QStringLiteral("testing aid: pause a file once N bytes of it are sent"),
                CommandOptions::byteCount(pauseAfterBytes))
        .option(QStringLiteral("--resume-after"), QStringLiteral("S"),
                QStringLiteral("testing aid: resume it S seconds after that pause (default 0)"),
                CommandOptions::seconds(resumeAfter));
    if (const auto exitCode = parser.parse(arguments))
        co_return *exitCode;
    if (platformName) {
        platform = devicePlatformFromName(*platformName);
        if (devicePlatformName(platform) != *platformName)
            co_return parser.usageError(QStringLiteral("bad value \"%1\" for --platform").arg(*platformName));
    }
    QStringList positionals = parser.positionals;
    if (positionals.size() < 2)
        co_return parser.usageError(QStringLiteral("a host and at least one file are needed"));
    if (givenId && positionals.size() != 2)
        co_return parser.usageError(QStringLiteral("--id takes exactly one file"));
    const QString host = positionals.takeFirst();
    const auto info = [json](const QString &line) { json ? printErr(line) : printOut(line); };

    NearbyDevice device;
    device.deviceId = QStringLiteral("manual-") + host;
    device.name = host;
    device.platform = platform;
    device.host = host;
    device.port = port;
    device.lastSeen = Timestamp::now();

    ReceivedHistoryService history;
    HttpTransferService::Options options;
    options.port = static_cast<quint16>(listenPort);
    HttpTransferService service(history, options);

    TaskProgressPrinter printer;
    QString currentId;
    bool pauseDone = false;
    std::optional<QCoro::Task<>> hookResume;
    QList<TransferTask> shown;
    const auto show = [&](const QList<TransferTask> &tasks) {
        shown = tasks;
        if (json)
            printOut(taskSnapshotJson(tasks));
        else
            printer.update(tasks);
    };
    subscribe(&service, &TransferService::tasksChanged, &service, [&](const QList<TransferTask> &tasks) {
        show(tasks);
        if (!pauseAfterBytes || pauseDone)
            return;
        for (const TransferTask &task : tasks) {
            if (task.id == currentId && task.status == TransferStatus::transferring
                && task.transferredBytes >= *pauseAfterBytes) {
                pauseDone = true;
                startDetached(service.pause(task.id), "pause");
                hookResume = [](HttpTransferService *service, QString id, double after) -> QCoro::Task<> {
                    co_await QCoro::sleepFor(std::chrono::milliseconds(static_cast<qint64>(after * 1000)));
                    co_await service->resume(id);
                }(&service, task.id, resumeAfter);
            }
        }
    });

    // A stop request cancels the running file; it ends after its chunk's answer.
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &service, [&] {
        if (stopRequested() && !currentId.isEmpty()) {
            startDetached(service.cancel(currentId), "cancel");
            stopWatch.stop();
        }
    });
    stopWatch.start(kPollInterval);

    bool receiverStarted = false;
    QStringList ids;
    int exitCode = kExitOk;
    // Every file's id is known up front, so the next file can be read ahead for its task.
    QStringList plannedIds;
    for (qsizetype i = 0; i < positionals.size(); ++i)
        plannedIds.append(givenId.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    for (qsizetype i = 0; i < positionals.size(); ++i) {
        if (stopRequested())
            break;
        const QString file = QFileInfo(positionals[i]).absoluteFilePath();
        const QString id = plannedIds[i];
        currentId = id;
        if (i + 1 < positionals.size())
            service.prepareNextFile(QFileInfo(positionals[i + 1]).absoluteFilePath(), plannedIds[i + 1]);
        co_await service.sendFile(file, device, id);
        if (!service.task(id)) {
            printErr(QStringLiteral("File not found: %1").arg(file));
            exitCode = kExitFailed;
            continue;
        }
        ids.append(id);
        for (int attempt = 0;;) {
            if (hookResume) {
                co_await std::move(*hookResume);
                hookResume.reset();
            }
            const TransferTask task = *service.task(id);
            if (task.status != TransferStatus::failed || attempt >= retries || stopRequested())
                break;
            ++attempt;
            info(QStringLiteral("%1: %2; resuming in %3 s (%4/%5)")
                     .arg(task.fileName, task.errorMessageText(), QString::number(kRetryDelaySeconds),
                          QString::number(attempt), QString::number(retries)));
            co_await waitForStopOrTimeout(kRetryDelaySeconds);
            if (stopRequested())
                break;
            co_await service.resume(id);
        }
        if (service.task(id)->status == TransferStatus::queued && !receiverStarted) {
            // The peer takes the offer from this device's receiver.
            try {
                co_await history.start();
            } catch (const RecoverableError &e) {
                printErr(QStringLiteral("History not loaded: %1").arg(e.message()));
            }
            try {
                co_await service.start();
                receiverStarted = true;
                info(QStringLiteral("Serving pull offers on port %1").arg(service.port()));
            } catch (const RecoverableError &e) {
                printErr(QStringLiteral("Cannot start the receiver for pull offers: %1").arg(e.message()));
            }
        }
    }
    currentId.clear();

    // Offers are served until the peer has taken or rejected them, or time is up.
    if (receiverStarted) {
        QElapsedTimer waited;
        waited.start();
        const auto offersOpen = [&] {
            for (const QString &id : std::as_const(ids)) {
                if (!ended(service.task(id)->status))
                    return true;
            }
            return false;
        };
        while (offersOpen() && !stopRequested() && (seconds <= 0 || waited.elapsed() < seconds * 1000))
            co_await QCoro::sleepFor(kPollInterval);

        const auto unconfirmed = [&] {
            const auto offers = service.publishedOffers();
            for (const QString &id : std::as_const(ids)) {
                if (service.task(id)->status == TransferStatus::completed && offers.contains(id))
                    return true;
            }
            return false;
        };
        QElapsedTimer confirming;
        confirming.start();
        while (unconfirmed() && !stopRequested() && confirming.elapsed() < std::chrono::milliseconds(kConfirmWait).count())
            co_await QCoro::sleepFor(kPollInterval);
    }

    // The last state is shown even when its snapshot is still on its way.
    if (const QList<TransferTask> last = service.taskSnapshot(); last != shown)
        show(last);
    for (const QString &id : std::as_const(ids)) {
        const TransferTask task = *service.task(id);
        if (task.status == TransferStatus::completed)
            continue;
        exitCode = kExitFailed;
        printErr(QStringLiteral("%1: %2 %3").arg(task.fileName, task.statusName(), task.errorMessageText()));
    }
    stopWatch.stop();
    co_await service.stop();
    if (receiverStarted)
        history.stop();
    co_return exitCode;
}

} // namespace ferlox::cli
