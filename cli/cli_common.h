#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

namespace ferlox::cli {

// Exit codes of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// A command of ferlox-cli: its name, one line for the overview, and its entry. The entry
// gets the arguments after the command's name and runs on the event loop; its result is
// the process's exit code.
struct Command {
    QString name;
    QString summary;
    std::function<QCoro::Task<int>(QStringList arguments)> run;
};

// Lines written to standard output and standard error, flushed at once so that a script
// reading the output line by line sees each line when it is written.
void printOut(const QString &line);
void printErr(const QString &line);

// Set when SIGINT or SIGTERM arrived; commands that run until stopped watch stopRequested().
bool stopRequested();
// A task that completes when SIGINT/SIGTERM arrives or the given seconds pass (0: never by
// time).
QCoro::Task<> waitForStopOrTimeout(double seconds);

// Installs the SIGINT/SIGTERM handling (a self-pipe watched by the event loop).
void installStopSignals();

} // namespace ferlox::cli
