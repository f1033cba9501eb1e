// Main-thread lateness while the home screen's controller receives and then sends a large
// file with its real services (or a folder of many files: received, sent back as a folder,
// then as a flat list of the same files, the reference for the folder). A 5 ms timer on the main thread records how late each tick
// fires; max and 99th percentile are printed per phase, beside the same figures for the idle
// seconds before the transfer (the reference: what the shared machine alone costs), and the
// events that kept the main thread longest. Driven by bench/ui_latency.py,
// which runs this program and ferlox-cli in two network namespaces.
//   ui_latency --dir FOLDER (--send FILE | --send-folder FOLDER --files N) --peer HOST:PORT
#include "features/devices/devices_page.h"
#include "services/discovery/discovery_service.h"

#include <QCommandLineParser>
#include <QDirIterator>
#include <QSet>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <execinfo.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <ctime>
#include <cstdio>
#include <vector>

using namespace ferlox;

namespace {

constexpr int kTickMs = 5;

// The user: picks the files (or the folder) to send back.
class ScriptedUi : public PageUi {
public:
    QStringList files;
    QString folder;
    QCoro::Task<std::optional<QStringList>> pickFiles(QStringList) override { co_return QStringList(files); }
    QCoro::Task<std::optional<QString>> pickFolder() override
    {
        co_return folder.isEmpty() ? std::nullopt : std::optional<QString>(folder);
    }
    QCoro::Task<std::optional<bool>> confirmLargeBatch(QString, QString) override { co_return true; }
    QCoro::Task<std::optional<QString>> askProbeAddress() override { co_return std::nullopt; }
    void showHistory() override {}
    void closeHistory() override {}
    void showSettings(SettingsSheetInput) override {}
    QCoro::Task<> showTroubleshooting() override { co_return; }
};

// The peer is known by its address; nothing is broadcast.
class KnownPeerDiscovery : public DiscoveryService {
public:
    QString deviceId() const override { return QStringLiteral("bench"); }
    QString deviceName() const override { return QStringLiteral("Ferlox Linux · bench"); }
    quint16 discoveryPort() const override { return 40445; }
    qint64 transferPort() const override { return 40446; }
    QCoro::Task<> start() override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    QCoro::Task<> probeHost(QString) override { co_return; }
    QCoro::Task<> removeManualDevice(QString) override { co_return; }
    void publish(const QList<NearbyDevice> &devices) { Q_EMIT devicesChanged(devices); }
};

struct Lateness {
    std::vector<double> samples;
    void print(const char *phase) const
    {
        if (samples.empty()) {
            std::printf("%-10s no ticks\n", phase);
            return;
        }
        std::vector<double> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        const double p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
        std::printf("%-10s ticks %7zu   max %8.2f ms   p99 %7.2f ms\n", phase, sorted.size(), sorted.back(), p99);
        std::fflush(stdout);
    }
};

// Times every event the main thread handles; the outermost ones that take long are kept
// with what they were delivered to, their wall time and the thread's own CPU time (a long
// wall time with little CPU time means the thread waited for a core, not that it worked).
// With FERLOX_STALL_STACKS=N, the main thread's stack is printed (to stderr) for up to N
// events that are still running 20 ms after they began: where the thread works or waits.
std::atomic<qint64> g_eventStartNs{0}; // 0: no outermost event running
std::atomic<int> g_stacksLeft{0};

void printStack(int)
{
    void *frames[48];
    const int count = backtrace(frames, 48);
    static const char kHeader[] = "--- main thread 20 ms into one event:\n";
    (void)!write(2, kHeader, sizeof kHeader - 1);
    backtrace_symbols_fd(frames, count, 2);
}

void startStallWatch(pthread_t mainThread)
{
    g_stacksLeft = qEnvironmentVariableIntValue("FERLOX_STALL_STACKS");
    if (g_stacksLeft <= 0)
        return;
    std::signal(SIGUSR2, printStack);
    std::thread([mainThread] {
        qint64 sampled = -1;
        while (g_stacksLeft > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const qint64 start = g_eventStartNs;
            const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
            if (start != 0 && start != sampled && now - start > 20000000) {
                sampled = start;
                --g_stacksLeft;
                pthread_kill(mainThread, SIGUSR2);
            }
        }
    }).detach();
}

class TimedApplication : public QGuiApplication {
public:
    using QGuiApplication::QGuiApplication;
    static constexpr double kLongMs = 15.0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (_depth++ > 0) {
            const bool handled = QGuiApplication::notify(receiver, event);
            --_depth;
            return handled;
        }
        const QString target = describe(receiver);
        const int type = event->type();
        const double cpuBefore = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        g_eventStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
        const bool handled = QGuiApplication::notify(receiver, event);
        g_eventStartNs = 0;
        --_depth;
        const double wallMs = wall.nsecsElapsed() / 1e6;
        if (wallMs >= kLongMs)
            _long.push_back({target, type, wallMs, threadCpuMs() - cpuBefore});
        return handled;
    }

    void printLongEvents(std::size_t most) const
    {
        std::vector<LongEvent> sorted = _long;
        std::sort(sorted.begin(), sorted.end(), [](const LongEvent &a, const LongEvent &b) { return a.wallMs > b.wallMs; });
        std::printf("events handled for %.0f ms or longer: %zu; the longest (wall / main-thread CPU):\n", kLongMs, sorted.size());
        for (std::size_t i = 0; i < std::min(most, sorted.size()); ++i)
            std::printf("  %7.2f ms / %7.2f ms  event %3d  %s\n", sorted[i].wallMs, sorted[i].cpuMs, sorted[i].type,
                        qPrintable(sorted[i].target));
    }

private:
    struct LongEvent {
        QString target;
        int type;
        double wallMs;
        double cpuMs;
    };

    static double threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    }

    static QString describe(QObject *object)
    {
        QString text = QString::fromLatin1(object->metaObject()->className());
        if (QObject *parent = object->parent())
            text += QStringLiteral(" in ") + QString::fromLatin1(parent->metaObject()->className());
        return text;
    }

    int _depth = 0;
    std::vector<LongEvent> _long;
};

bool hasTask(const QList<TransferTask> &tasks, TransferDirection direction, TransferStatus status)
{
    return std::any_of(tasks.cbegin(), tasks.cend(), [&](const TransferTask &task) {
        return task.direction == direction && task.status == status;
    });
}

// The files below a folder, sorted: the same files sent as a flat list.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isFile())
            files.append(path);
    }
    files.sort();
    return files;
}

// Counts the files that completed in each direction, each once, across snapshots (the task
// board keeps the newest finished tasks only, long enough to be seen).
class CompletedFiles {
public:
    void see(const QList<TransferTask> &tasks)
    {
        for (const TransferTask &task : tasks) {
            if (task.status == TransferStatus::completed && !_seen.contains(task.id)) {
                _seen.insert(task.id);
                ++_count[task.direction == TransferDirection::sending ? 1 : 0];
            }
        }
    }
    int received() const { return _count[0]; }
    int sent() const { return _count[1]; }

private:
    QSet<QString> _seen;
    int _count[2] = {0, 0};
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    startStallWatch(pthread_self());
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("dir"), QStringLiteral("Receive folder"), QStringLiteral("folder")});
    parser.addOption({QStringLiteral("send"), QStringLiteral("File to send back"), QStringLiteral("file")});
    parser.addOption({QStringLiteral("send-folder"),
                      QStringLiteral("Folder to send back, as a folder and then as a flat list of its files"),
                      QStringLiteral("folder")});
    parser.addOption({QStringLiteral("files"), QStringLiteral("Files that arrive (default 1)"), QStringLiteral("n"),
                      QStringLiteral("1")});
    parser.addOption({QStringLiteral("peer"), QStringLiteral("Receiver to send to"), QStringLiteral("host:port")});
    parser.process(app);
    const QString folder = parser.value(QStringLiteral("dir"));
    const QStringList peer = parser.value(QStringLiteral("peer")).split(QLatin1Char(':'));
    const int arriving = parser.value(QStringLiteral("files")).toInt();

    ScriptedUi ui;
    ui.folder = parser.value(QStringLiteral("send-folder"));
    ui.files = ui.folder.isEmpty() ? QStringList{parser.value(QStringLiteral("send"))} : filesBelow(ui.folder);
    KnownPeerDiscovery *discovery = nullptr;
    DevicesPageOptions options;
    options.ui = &ui;
    options.transfer.receiveDirectory = [folder] { return folder; };
    options.storageFolder = folder;
    options.makeDiscovery = [&discovery] {
        auto made = std::make_unique<KnownPeerDiscovery>();
        discovery = made.get();
        return made;
    };
    DevicesPageState page(options);

    // With a folder: it is received, then sent back as a folder, then as a flat list of the
    // same files; else one file each way.
    enum Phase { waiting, receiving, sendingFolder, sending, done };
    const char *const kPhaseNames[] = {"idle", "receiving", "send folder", "sending", ""};
    Phase phase = waiting;
    bool ready = false;
    Lateness lateness[done]; // the idle seconds before any transfer are the reference
    QElapsedTimer phaseClock;
    qint64 phaseMs[done] = {};
    QElapsedTimer clock;
    clock.start();
    qint64 expected = kTickMs;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double late = std::max(0.0, (now - expected * 1000000.0) / 1e6);
        if (phase != done && (phase != waiting || ready))
            lateness[phase].samples.push_back(late);
        expected = now / 1000000 + kTickMs;
    });
    ticker.start(kTickMs);

    CompletedFiles completed;
    int sentBefore = 0; // files sent in the phases before
    const auto enter = [&](Phase next) {
        if (phase != waiting)
            phaseMs[phase] = phaseClock.elapsed();
        phaseClock.restart();
        phase = next;
        sentBefore = completed.sent();
        if (next == sendingFolder)
            QTimer::singleShot(50, &page, [&page] { page.devices()->pickFolderAndSend(QStringLiteral("peer")); });
        else if (next == sending)
            QTimer::singleShot(50, &page, [&page] { page.devices()->pickAndSend(QStringLiteral("peer")); });
    };
    QObject::connect(page.devices(), &DevicesController::tasksChanged, [&] {
        const QList<TransferTask> tasks = page.devices()->taskList();
        completed.see(tasks);
        const bool failed = hasTask(tasks, TransferDirection::sending, TransferStatus::failed);
        if (phase == waiting && std::any_of(tasks.cbegin(), tasks.cend(), [](const TransferTask &task) {
                return task.direction == TransferDirection::receiving;
            })) {
            enter(receiving);
        } else if (phase == receiving && completed.received() >= arriving) {
            NearbyDevice device;
            device.deviceId = QStringLiteral("peer");
            device.name = QStringLiteral("Peer");
            device.platform = DevicePlatform::linux;
            device.host = peer.value(0);
            device.port = peer.value(1).toLongLong();
            device.lastSeen = Timestamp::now();
            discovery->publish({device});
            enter(ui.folder.isEmpty() ? sending : sendingFolder);
        } else if (phase == sendingFolder && (completed.sent() - sentBefore >= ui.files.size() || failed)) {
            enter(sending);
        } else if (phase == sending && (completed.sent() - sentBefore >= ui.files.size() || failed)) {
            enter(done);
            std::printf("send %s\n", failed ? "FAILED" : "completed");
            for (int shown = waiting; shown < done; ++shown) {
                if (shown == sendingFolder && ui.folder.isEmpty())
                    continue;
                lateness[shown].print(kPhaseNames[shown]);
                if (shown != waiting)
                    std::printf("%-10s %d files in %.1f s\n", "", shown == receiving ? arriving : int(ui.files.size()),
                                phaseMs[shown] / 1000.0);
            }
            app.printLongEvents(12);
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
    });

    page.initState();
    QTimer::singleShot(500, [&ready] {
        ready = true;
        std::printf("READY\n");
        std::fflush(stdout);
    });
    return app.exec();
}
