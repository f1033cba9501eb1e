/*
 * Runs the receiver until a time limit or a stop request, printing task changes as they come.
 * Start-up goes history, receiver, discovery, because discovery needs the port the receiver really
 * got; shutdown goes the opposite way. Only a receiver that cannot start ends the command with a
 * failure: without history or discovery it reports the problem and carries on.
 */
#include "commands.h"
#include "command_options.h"

#include "services/context/app_context.h"
#include "services/history/received_history_service.h"
#include "services/storage/receive_directory_service.h"
#include "services/transfer/http_transfer_service.h"
#include "services/transfer/transfer_protocol.h"
#include "support/errors.h"
#include "support/event_stream.h"
#include "task_output.h"

#include <QDir>
#include <QFileInfo>

namespace ferlox::cli {

// ferlox-cli receive: the receiver as the app runs it, headless.
QCoro::Task<int> runReceive(QStringList arguments)
{
    std::optional<QString> dir;
    double seconds = 0;
    bool json = false;
    bool discovery = true;
    int port = protocol::kTransferPort;
    CommandOptions parser(QStringLiteral("receive"), QString(),
                          QStringLiteral("Runs discovery and the receiver without a window until N seconds pass or SIGINT/SIGTERM\n"
                                         "arrives."));
    parser
        .option(QStringLiteral("--dir"), QStringLiteral("PATH"),
                QStringLiteral("receive into PATH for this run (the stored setting is not changed)"),
                CommandOptions::folder(dir))
        .option(QStringLiteral("--seconds"), QStringLiteral("N"),
                QStringLiteral("stop after N seconds (default: run until stopped)"), CommandOptions::seconds(seconds))
        .flag(QStringLiteral("--json"), QStringLiteral("JSON lines on standard output: the tasks that changed, each time"), json)
        .option(QStringLiteral("--port"), QStringLiteral("N"),
                QStringLiteral("TCP port of the receiver (default %1; 0: any free port)").arg(protocol::kTransferPort),
                CommandOptions::wholeNumber(port, 0, 65535))
        .flag(QStringLiteral("--no-discovery"), QStringLiteral("do not announce this device (peers reach it by its address)"),
              discovery, false);
    if (const auto exitCode = parser.parse(arguments))
        co_return *exitCode;
    if (!parser.positionals.isEmpty())
        co_return parser.usageError(QStringLiteral("bad argument %1").arg(parser.positionals.first()));
    // With --json, status lines move to standard error so that standard output holds nothing but
    // JSON lines.
    const auto info = [json](const QString &line) { json ? printErr(line) : printOut(line); };

    // Discovery is built once the receiver's port is known (it announces that port).
    AppContextOptions contextOptions;
    contextOptions.buildDiscoveryNow = false;
    // The cast loses nothing, since --port is limited to 0 to 65535.
    contextOptions.transfer.port = static_cast<quint16>(port);
    // The callback owns a copy of the folder, so it does not depend on this function's variable.
    // Without --dir it is left unset.
    if (dir)
        contextOptions.transfer.receiveDirectory = [folder = *dir] { return folder; };
    AppContext context(contextOptions);
    ReceivedHistoryService &history = context.history();
    HttpTransferService &service = context.transfer();
    try {
        co_await history.start();
    } catch (const RecoverableError &e) {
        printErr(QStringLiteral("History not loaded: %1").arg(e.message()));
    }

    TaskProgressPrinter printer;
    TaskChangeLines changes;
    // Subscribed before the receiver starts, so that changes made during start() are shown too.
    subscribe(&service, &TransferService::tasksChanged, &service, [&](const QList<TransferTask> &tasks) {
        if (!json) {
            printer.update(tasks);
            return;
        }
        // An empty result means there is nothing to report for this snapshot, and no blank line
        // may get in among the JSON lines.
        if (const QString line = changes.next(tasks); !line.isEmpty())
            printOut(line);
    });

    try {
        co_await service.start();
    } catch (const RecoverableError &e) {
        printErr(QStringLiteral("Cannot start the receiver: %1").arg(e.message()));
        co_return kExitFailed;
    }
    // Discovery announces this device with the receiver's port, so that peers list it.
    DiscoveryService *discoveryService = nullptr;
    if (discovery) {
        UdpDiscoveryOptions discoveryOptions;
        // Asked from the running service instead of taken from the option: with --port 0 the
        // variable still holds 0, while the service knows the free port it was given.
        discoveryOptions.transferPort = service.port();
        discoveryService = &context.buildDiscovery(discoveryOptions);
        try {
            co_await discoveryService->start();
        } catch (const RecoverableError &e) {
            printErr(QStringLiteral("Discovery not started: %1").arg(e.message()));
            // Null from here on means there is nothing to stop at the end; the receiver stays
            // usable by address.
            discoveryService = nullptr;
        }
    }
    // With --dir the stored setting is never read (it may not even decode).
    const QString folder = dir ? *dir : ReceiveDirectoryService::instance().receiveDirectorySync();
    info(QStringLiteral("Receiving on port %1 into %2").arg(service.port()).arg(folder));

    co_await waitForStopOrTimeout(seconds);

    // Discovery goes first, so that this device is no longer announced once its receiver shuts
    // down. History is stopped last, after the receiver that ran alongside it.
    if (discoveryService)
        co_await discoveryService->stop();
    co_await service.stop();
    history.stop();
    info(QStringLiteral("Receiver stopped"));
    co_return kExitOk;
}

} // namespace ferlox::cli
