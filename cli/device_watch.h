#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace ferlox::cli {

// Options shared by the commands that watch the device list (devices, probe).
struct WatchOptions {
    double seconds = 6; // 0: until SIGINT/SIGTERM
    bool json = false;
    bool help = false;
    QStringList positionals;
};

// Reads --seconds N (or --seconds=N), --json and --help; other words starting with "-" are
// errors, the rest are positionals. Gives the error text of a usage error.
std::optional<QString> parseWatchOptions(const QStringList &arguments, WatchOptions &options);

// parseWatchOptions for a command with the given usage text: prints the usage for --help
// (exit code 0) or with the error for a usage error (exit code 2). Gives the exit code when
// the command ends here, no value when it goes on.
std::optional<int> readWatchOptions(const QStringList &arguments, const QString &usage, WatchOptions &options);

// Starts discovery, probes probeAddress when given, and prints the device list whenever it
// changes until the time is up or a stop signal arrives; then stops discovery. Returns the
// exit code.
QCoro::Task<int> watchDevices(WatchOptions options, std::optional<QString> probeAddress);

} // namespace ferlox::cli
