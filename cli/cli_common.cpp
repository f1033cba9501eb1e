/*
 * Gives the commands flushed line output and a way to be stopped through the event loop. The
 * signal handler writes one byte into a socket pair; a QSocketNotifier reads it on the event loop,
 * sets g_stopRequested and emits stop(), which wakes a pending waitForStopOrTimeout.
 * installStopSignals needs the application object to exist, because the notifier becomes its
 * child.
 */
#include "cli_common.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace ferlox::cli {

namespace {

// The handler writes to [1] and the notifier reads from [0]; -1 means that nothing is installed
// yet.
int g_signalPipe[2] = {-1, -1};
bool g_stopRequested = false;

// Emits stop() once a stop signal arrived.
class StopNotifier : public QObject {
    Q_OBJECT
public:
    StopNotifier() = default;
    static StopNotifier &instance()
    {
        static StopNotifier *notifier = new StopNotifier();
        return *notifier;
    }
Q_SIGNALS:
    void stop();
};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed; emitting
// a Qt signal has to wait for the event loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

void printOut(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void printErr(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

bool stopRequested() { return g_stopRequested; }

void installStopSignals()
{
    if (g_signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    // Owned by the application, so that it is freed when the program ends.
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[0], &byte, 1);
        g_stopRequested = true;
        Q_EMIT StopNotifier::instance().stop();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

QCoro::Task<> waitForStopOrTimeout(double seconds)
{
    // A stop() emitted before the connections below would be missed, so an earlier stop is
    // recognised by its flag.
    if (g_stopRequested)
        co_return;
    // Whichever comes first, the timer or the stop signal, fires the relay.
    StopNotifier relay;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &relay, &StopNotifier::stop);
    QObject::connect(&StopNotifier::instance(), &StopNotifier::stop, &relay, &StopNotifier::stop);
    // 0.2 becomes 200 ms. With 0 the timer never starts, and only a stop signal ends the wait.
    if (seconds > 0)
        timer.start(static_cast<int>(seconds * 1000));
    co_await qCoro(&relay, &StopNotifier::stop);
}

} // namespace ferlox::cli

#include "cli_common.moc"
