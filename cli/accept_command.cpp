/*
 * Downloads everything one remote device offers and turns the outcome into an exit code. runAccept
 * reads the target, checks that it can be reached, prepares the history and transfer services,
 * lists the offers and starts downloadAll detached, so that it can watch for a stop signal
 * meanwhile. The two coroutines share a Run record: downloadAll sets its flags and runAccept reads
 * them. Progress takes a separate path, from the tasksChanged subscription to the terminal.
 */
#include "commands.h"
#include "offer_target.h"
#include "task_output.h"

#include "services/context/app_context.h"
#include "services/history/received_history_service.h"
#include "services/storage/receive_directory_service.h"
#include "services/transfer/http_transfer_service.h"
#include "support/async.h"
#include "support/errors.h"
#include "support/event_stream.h"

#include <QPointer>
#include <memory>

namespace ferlox::cli {

namespace {

const OfferCommand kAccept{
    QStringLiteral("accept"),
    QStringLiteral("Downloads every file that the device at HOST offers to this device, one after another.\n"
                   "A download that stopped earlier continues from what it left in the receive folder.\n"
                   "Exit code 0 when every offered file arrived, 1 otherwise (HOST cannot be reached,\n"
                   "offers nothing, or a file failed)."),
    QStringLiteral("JSON lines on standard output: the tasks that changed, each time;\n"
                   "the last line holds every task the run keeps"),
    true,
};

// How often the command looks whether the downloads ended or a stop was asked for.
constexpr double kPollSeconds = 0.2;

// Held through a shared_ptr, because after a stop runAccept returns while downloadAll may still be
// suspended and write to these flags later.
struct Run {
    bool done = false;
    bool failed = false;
};

// The downloads, one after another; they outlive the command only when it is stopped.
QCoro::Task<> downloadAll(QPointer<HttpTransferService> service, QList<PullOffer> offers, std::shared_ptr<Run> run)
{
    for (const PullOffer &offer : offers) {
        // The QPointer reads null once the service is destroyed, so a loop that outlives the
        // command starts no further offer on it.
        if (!service)
            break;
        try {
            co_await service->acceptPullOffer(offer);
        } catch (const RecoverableError &e) {
            printErr(QStringLiteral("%1: %2").arg(offer.name, e.message()));
            // A failed offer does not end the loop: the offers after it are still tried, and the
            // flag turns the exit code into 1 at the end.
            run->failed = true;
        }
    }
    run->done = true;
}

} // namespace

// ferlox-cli accept: the receive button of a device card with waiting offers.
QCoro::Task<int> runAccept(QStringList arguments)
{
    OfferTarget target;
    if (const auto exitCode = readOfferTarget(kAccept, arguments, target))
        co_return *exitCode;
    if (!co_await checkReachable(target.device))
        co_return kExitFailed;
    // With JSON output, standard output carries JSON lines only, so notices for people move to
    // standard error.
    const auto info = [&target](const QString &line) { target.json ? printErr(line) : printOut(line); };

    AppContext context(offerContextOptions());
    ReceivedHistoryService &history = context.history();
    HttpTransferService &service = context.transfer();
    if (target.dir)
        service.setReceiveDirectoryProvider([folder = *target.dir] { return folder; });
    try {
        co_await history.start();
    } catch (const RecoverableError &e) {
        // A history that does not load is reported but does not keep the files from being
        // downloaded.
        printErr(QStringLiteral("History not loaded: %1").arg(e.message()));
    }

    TaskProgressPrinter printer;
    TaskChangeLines changes;
    const auto show = [&](const QList<TransferTask> &tasks) {
        if (!target.json) {
            printer.update(tasks);
            return;
        }
        if (const QString line = changes.next(tasks); !line.isEmpty())
            printOut(line);
    };
    // Subscribed before any download starts, so that the first task changes are shown too.
    subscribe(&service, &TransferService::tasksChanged, &service, show);

    const QList<PullOffer> offers = co_await service.listPullOffers({target.device});
    if (offers.isEmpty()) {
        printErr(QStringLiteral("未在 %1:%2 找到待接收文件").arg(target.device.host, QString::number(target.device.port)));
        history.stop();
        co_return kExitFailed;
    }
    const QString folder = target.dir.value_or(ReceiveDirectoryService::instance().receiveDirectorySync());
    info(QStringLiteral("Accepting %1 file(s) from %2:%3 into %4")
             .arg(QString::number(offers.size()), target.device.host, QString::number(target.device.port), folder));

    auto run = std::make_shared<Run>();
    startDetached(downloadAll(&service, offers, run), "accept");
    // A stop signal ends the wait at once, while the end of the downloads is noticed at the next
    // poll, up to 0.2 seconds later.
    while (!run->done && !stopRequested())
        co_await waitForStopOrTimeout(kPollSeconds);
    // Tests done rather than stopRequested(): when the downloads ended just as a stop arrived, the
    // real result still counts.
    if (!run->done) {
        info(QStringLiteral("Stopped; an unfinished file continues from where it stopped on the next accept"));
        history.stop();
        co_return kExitFailed;
    }

    // The last snapshot may still be on its way through the queue; with --json the last line
    // holds every task the run still has.
    const QList<TransferTask> tasks = service.taskSnapshot();
    if (target.json)
        printOut(taskSnapshotJson(tasks));
    else
        printer.update(tasks);
    // Counts finished files as well as exceptions, since a task may end unfinished without
    // downloadAll catching anything. With 3 offers and 2 completed tasks, 2 == 3 is false and the
    // exit code is 1.
    const qsizetype completed = std::count_if(tasks.cbegin(), tasks.cend(), [](const TransferTask &task) {
        return task.direction == TransferDirection::receiving && task.status == TransferStatus::completed;
    });
    history.stop();
    co_return !run->failed && completed == offers.size() ? kExitOk : kExitFailed;
}

} // namespace ferlox::cli
