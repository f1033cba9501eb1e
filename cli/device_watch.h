#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace ferlox::cli {

class CommandOptions;

// Options shared by the commands that watch the device list (devices, probe).
struct WatchOptions {
    double seconds = 6; // 0: until SIGINT/SIGTERM
    bool json = false;
    QStringList positionals;
};

// Adds --seconds N and --json (described by jsonHelp) to the command's parser and reads the
// arguments. Gives the exit code when the command ends here, no value when it goes on.
std::optional<int> readWatchOptions(CommandOptions &parser, const QString &jsonHelp, const QStringList &arguments,
                                    WatchOptions &options);

// Starts discovery, probes probeAddress when given, and prints the device list whenever it
// changes until the time is up or a stop signal arrives; then stops discovery. Returns the
// exit code.
QCoro::Task<int> watchDevices(WatchOptions options, std::optional<QString> probeAddress);

} // namespace ferlox::cli
