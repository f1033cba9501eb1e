#include "commands.h"
#include "command_options.h"

#include "models/nearby_device.h"
#include "services/context/app_context.h"
#include "services/context/batch_send.h"
#include "services/context/send_list.h"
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

// What the command was asked to do.
struct SendOptions {
    DevicePlatform platform = DevicePlatform::linux;
    int retries = 3;
    std::optional<QString> givenId;
    double seconds = 0;
    bool json = false;
    int port = protocol::kTransferPort;
    int listenPort = protocol::kTransferPort;
    std::optional<qint64> pauseAfterBytes;
    double resumeAfter = 0;
    QString host;
    QStringList files; // absolute paths
};

// Reads the arguments. Gives the exit code when the command ends here (help printed, or a
// usage error reported on standard error).
std::optional<int> readSendOptions(const QStringList &arguments, SendOptions &options)
{
    std::optional<QString> platformName;
    CommandOptions parser(QStringLiteral("send"), QStringLiteral("HOST PATH..."),
                          QStringLiteral("Sends the files, one after the other, to the Ferlox receiver at HOST.\n"
                                         "A PATH that is a folder is sent whole and arrives as a folder\n"
                                         "(links inside it are not followed; empty folders are not sent)."));
    parser
        .option(QStringLiteral("--platform"), QStringLiteral("NAME"),
                QStringLiteral("the peer's platform: linux (default), macos, windows, android, ios, unknown;\n"
                               "phones get the files as pull offers"),
                CommandOptions::text(platformName))
        .option(QStringLiteral("--retries"), QStringLiteral("N"),
                QStringLiteral("resume a failed file up to N times, a few seconds apart (default 3)"),
                CommandOptions::wholeNumber(options.retries, 0, std::numeric_limits<int>::max()))
        .option(QStringLiteral("--id"), QStringLiteral("ID"),
                QStringLiteral("transfer id of the (one) file: continues a transfer an earlier run began"),
                CommandOptions::text(options.givenId))
        .option(QStringLiteral("--seconds"), QStringLiteral("N"),
                QStringLiteral("how long pull offers are served (default: until taken, rejected or stopped)"),
                CommandOptions::seconds(options.seconds))
        .flag(QStringLiteral("--json"),
              QStringLiteral("JSON lines on standard output: the tasks that changed, each time;\n"
                             "the last line holds every task the run keeps"),
              options.json)
        .option(QStringLiteral("--port"), QStringLiteral("N"), QStringLiteral("the receiver's TCP port (default %1)").arg(protocol::kTransferPort),
                CommandOptions::wholeNumber(options.port, 1, 65535))
        .option(QStringLiteral("--listen-port"), QStringLiteral("N"),
                QStringLiteral("this device's receiver, which serves pull offers (default %1)").arg(protocol::kTransferPort),
                CommandOptions::wholeNumber(options.listenPort, 0, 65535))
        .option(QStringLiteral("--pause-after-bytes"), QStringLiteral("N"),
                QStringLiteral("testing aid: pause a file once N bytes of it are sent"),
                CommandOptions::byteCount(options.pauseAfterBytes))
        .option(QStringLiteral("--resume-after"), QStringLiteral("S"),
                QStringLiteral("testing aid: resume it S seconds after that pause (default 0)"),
                CommandOptions::seconds(options.resumeAfter));
    if (const auto exitCode = parser.parse(arguments))
        return exitCode;
    if (platformName) {
        options.platform = devicePlatformFromName(*platformName);
        if (devicePlatformName(options.platform) != *platformName)
            return parser.usageError(QStringLiteral("bad value \"%1\" for --platform").arg(*platformName));
    }
    QStringList positionals = parser.positionals;
    if (positionals.size() < 2)
        return parser.usageError(QStringLiteral("a host and at least one file or folder are needed"));
    if (options.givenId && positionals.size() != 2)
        return parser.usageError(QStringLiteral("--id takes exactly one file"));
    options.host = positionals.takeFirst();
    for (const QString &file : std::as_const(positionals))
        options.files.append(QFileInfo(file).absoluteFilePath());
    return std::nullopt;
}

// The peer, known by its address alone.
NearbyDevice manualDevice(const SendOptions &options)
{
    NearbyDevice device;
    device.deviceId = QStringLiteral("manual-") + options.host;
    device.name = options.host;
    device.platform = options.platform;
    device.host = options.host;
    device.port = options.port;
    device.lastSeen = Timestamp::now();
    return device;
}

AppContextOptions sendContextOptions(const SendOptions &options)
{
    AppContextOptions contextOptions;
    contextOptions.buildDiscoveryNow = false; // the peer is known by its address
    contextOptions.transfer.port = static_cast<quint16>(options.listenPort);
    return contextOptions;
}

// One run of the command: its services, what it has shown, and the state the batch's steps
// share. The files go through BatchSend, the window's send path, with this command's
// retries, stop request and pull-offer receiver.
class SendRun {
public:
    explicit SendRun(SendOptions options) : _options(std::move(options)), _context(sendContextOptions(_options)) {}

    QCoro::Task<int> run();

private:
    void info(const QString &line) const { _options.json ? printErr(line) : printOut(line); }
    void show(const QList<TransferTask> &tasks);
    // Shows every snapshot, and pauses the file once --pause-after-bytes are sent.
    void watchTasks();
    BatchSend batch();
    // The peer takes an offer from this device's receiver: started with the first offer.
    QCoro::Task<> startOfferReceiver();
    // Offers are served until the peer has taken or rejected them, or time is up.
    QCoro::Task<> serveOffers(QStringList ids);
    // The last state, and the files that did not arrive; the exit code.
    int report(const QStringList &ids);
    // A file's task: from the board, else as it ended (the board keeps the newest 1,000
    // finished tasks only; a folder has more files). None for a completed one let go.
    std::optional<TransferTask> taskOf(const QString &id) const;

    SendOptions _options;
    AppContext _context;
    HttpTransferService &_service = _context.transfer();
    TaskProgressPrinter _printer;
    TaskChangeLines _changes;
    QList<TransferTask> _shown;
    QString _currentId;
    bool _pauseDone = false;
    std::optional<QCoro::Task<>> _hookResume;
    bool _receiverStarted = false;
    int _exitCode = kExitOk;
    // The files that did not end completed, as they ended (a batch's completed ones are
    // not kept: 20,000 files would hold 20,000 tasks).
    QHash<QString, TransferTask> _unfinished;
};

void SendRun::show(const QList<TransferTask> &tasks)
{
    _shown = tasks;
    if (!_options.json)
        _printer.update(tasks);
    else if (const QString line = _changes.next(tasks); !line.isEmpty())
        printOut(line);
}

void SendRun::watchTasks()
{
    subscribe(&_service, &TransferService::tasksChanged, &_service, [this](const QList<TransferTask> &tasks) {
        show(tasks);
        if (!_options.pauseAfterBytes || _pauseDone)
            return;
        for (const TransferTask &task : tasks) {
            if (task.id == _currentId && task.status == TransferStatus::transferring
                && task.transferredBytes >= *_options.pauseAfterBytes) {
                _pauseDone = true;
                startDetached(_service.pause(task.id), "pause");
                _hookResume = [](HttpTransferService *service, QString id, double after) -> QCoro::Task<> {
                    co_await QCoro::sleepFor(std::chrono::milliseconds(static_cast<qint64>(after * 1000)));
                    co_await service->resume(id);
                }(&_service, task.id, _options.resumeAfter);
            }
        }
    });
}

BatchSend SendRun::batch()
{
    BatchSend batch;
    batch.retries = _options.retries;
    batch.retryDelay = std::chrono::milliseconds(static_cast<qint64>(kRetryDelaySeconds * 1000));
    batch.taskId = _options.givenId;
    batch.stopRequested = stopRequested;
    batch.waitBeforeRetry = [](std::chrono::milliseconds delay) {
        return waitForStopOrTimeout(static_cast<double>(delay.count()) / 1000);
    };
    batch.onFileStarted = [this](const QString &id) { _currentId = id; };
    batch.onFileMissing = [this](const QString &file) {
        printErr(QStringLiteral("File not found: %1").arg(file));
        _exitCode = kExitFailed;
    };
    batch.afterAttempt = [this](const QString &) -> QCoro::Task<> {
        if (_hookResume) {
            co_await std::move(*_hookResume);
            _hookResume.reset();
        }
    };
    batch.onRetry = [this](const TransferTask &task, int attempt) {
        info(QStringLiteral("%1: %2; resuming in %3 s (%4/%5)")
                 .arg(task.fileName, task.messageText(), QString::number(kRetryDelaySeconds),
                      QString::number(attempt), QString::number(_options.retries)));
    };
    batch.onFileEnded = [this](const TransferTask &task) -> QCoro::Task<> {
        if (task.status != TransferStatus::completed)
            _unfinished.insert(task.id, task);
        if (task.status == TransferStatus::queued && !_receiverStarted)
            co_await startOfferReceiver();
    };
    return batch;
}

QCoro::Task<> SendRun::startOfferReceiver()
{
    try {
        co_await _context.history().start();
    } catch (const RecoverableError &e) {
        printErr(QStringLiteral("History not loaded: %1").arg(e.message()));
    }
    try {
        co_await _service.start();
        _receiverStarted = true;
        info(QStringLiteral("Serving pull offers on port %1").arg(_service.port()));
    } catch (const RecoverableError &e) {
        printErr(QStringLiteral("Cannot start the receiver for pull offers: %1").arg(e.message()));
    }
}

QCoro::Task<> SendRun::serveOffers(QStringList ids)
{
    QElapsedTimer waited;
    waited.start();
    const auto offersOpen = [&] {
        for (const QString &id : std::as_const(ids)) {
            const std::optional<TransferTask> task = taskOf(id);
            if (task && !ended(task->status))
                return true;
        }
        return false;
    };
    const double seconds = _options.seconds;
    while (offersOpen() && !stopRequested() && (seconds <= 0 || waited.elapsed() < seconds * 1000))
        co_await QCoro::sleepFor(kPollInterval);

    const auto unconfirmed = [&] {
        const auto offers = _service.publishedOffers();
        for (const QString &id : std::as_const(ids)) {
            const std::optional<TransferTask> task = taskOf(id);
            if (task && task->status == TransferStatus::completed && offers.contains(id))
                return true;
        }
        return false;
    };
    QElapsedTimer confirming;
    confirming.start();
    while (unconfirmed() && !stopRequested() && confirming.elapsed() < std::chrono::milliseconds(kConfirmWait).count())
        co_await QCoro::sleepFor(kPollInterval);
}

int SendRun::report(const QStringList &ids)
{
    // The last state is shown even when its snapshot is still on its way; with --json the
    // last line holds every task the run still has.
    const QList<TransferTask> last = _service.taskSnapshot();
    if (_options.json)
        printOut(taskSnapshotJson(last));
    else if (last != _shown)
        show(last);
    for (const QString &id : ids) {
        const std::optional<TransferTask> task = taskOf(id);
        if (!task || task->status == TransferStatus::completed)
            continue;
        _exitCode = kExitFailed;
        printErr(QStringLiteral("%1: %2 %3").arg(task->fileName, task->statusName(), task->messageText()));
    }
    return _exitCode;
}

std::optional<TransferTask> SendRun::taskOf(const QString &id) const
{
    if (std::optional<TransferTask> task = _service.task(id))
        return task;
    const auto ended = _unfinished.constFind(id);
    return ended != _unfinished.cend() ? std::optional<TransferTask>(*ended) : std::nullopt;
}

QCoro::Task<int> SendRun::run()
{
    watchTasks();
    // A stop request cancels the running file; it ends after its chunk's answer.
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &_service, [&] {
        if (stopRequested() && !_currentId.isEmpty()) {
            startDetached(_service.cancel(_currentId), "cancel");
            stopWatch.stop();
        }
    });
    stopWatch.start(kPollInterval);

    const SendList list = co_await SendList::build(_options.files);
    for (const QString &line : list.skipped) {
        printErr(QStringLiteral("Not sent: %1").arg(line));
        _exitCode = kExitFailed;
    }
    if (_options.givenId && list.items.size() != 1) {
        printErr(QStringLiteral("--id takes exactly one file; %1 holds %2").arg(_options.files.value(0)).arg(list.items.size()));
        co_await _service.stop();
        co_return kExitUsage;
    }
    if (list.hasFolder)
        info(QStringLiteral("Sending %1 files, %2 bytes").arg(list.items.size()).arg(list.totalBytes));
    const BatchSend files = batch();
    const QStringList ids = co_await files.run(_service, list.items, manualDevice(_options));
    _currentId.clear();
    if (_receiverStarted)
        co_await serveOffers(ids);
    const int exitCode = report(ids);
    stopWatch.stop();
    co_await _service.stop();
    if (_receiverStarted)
        _context.history().stop();
    co_return exitCode;
}

} // namespace

// ferlox-cli send: pushes files to a peer's receiver as the app does, with retries.
QCoro::Task<int> runSend(QStringList arguments)
{
    SendOptions options;
    if (const auto exitCode = readSendOptions(arguments, options))
        co_return *exitCode;
    SendRun run(std::move(options));
    co_return co_await run.run();
}

} // namespace ferlox::cli
