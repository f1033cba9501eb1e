// Main-thread lateness while the home screen's controller receives and then sends a large
// file with its real services. A 5 ms timer on the main thread records how late each tick
// fires; max and 99th percentile are printed per phase. Driven by bench/ui_latency.py,
// which runs this program and ferlox-cli in two network namespaces.
//   ui_latency --dir FOLDER --receive-bytes N --send FILE --peer HOST:PORT
#include "features/devices/devices_page.h"
#include "services/discovery/discovery_service.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ferlox;

namespace {

constexpr int kTickMs = 5;

// The user: picks the one file to send back.
class ScriptedUi : public PageUi {
public:
    QString file;
    QCoro::Task<std::optional<QStringList>> pickFiles(QStringList) override { co_return QStringList{file}; }
    QCoro::Task<std::optional<QString>> pickFolder() override { co_return std::nullopt; }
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

bool hasTask(const QList<TransferTask> &tasks, TransferDirection direction, TransferStatus status)
{
    return std::any_of(tasks.cbegin(), tasks.cend(), [&](const TransferTask &task) {
        return task.direction == direction && task.status == status;
    });
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("dir"), QStringLiteral("Receive folder"), QStringLiteral("folder")});
    parser.addOption({QStringLiteral("send"), QStringLiteral("File to send back"), QStringLiteral("file")});
    parser.addOption({QStringLiteral("peer"), QStringLiteral("Receiver to send to"), QStringLiteral("host:port")});
    parser.process(app);
    const QString folder = parser.value(QStringLiteral("dir"));
    const QStringList peer = parser.value(QStringLiteral("peer")).split(QLatin1Char(':'));

    ScriptedUi ui;
    ui.file = parser.value(QStringLiteral("send"));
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

    enum class Phase { waiting, receiving, sending, done } phase = Phase::waiting;
    Lateness receiving;
    Lateness sending;
    QElapsedTimer clock;
    clock.start();
    qint64 expected = kTickMs;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double late = std::max(0.0, (now - expected * 1000000.0) / 1e6);
        if (phase == Phase::receiving)
            receiving.samples.push_back(late);
        else if (phase == Phase::sending)
            sending.samples.push_back(late);
        expected = now / 1000000 + kTickMs;
    });
    ticker.start(kTickMs);

    QObject::connect(&page, &DevicesPageState::tasksChanged, [&] {
        const QList<TransferTask> tasks = page.taskList();
        if (phase == Phase::waiting && hasTask(tasks, TransferDirection::receiving, TransferStatus::transferring)) {
            phase = Phase::receiving;
        } else if (phase == Phase::receiving && hasTask(tasks, TransferDirection::receiving, TransferStatus::completed)) {
            phase = Phase::sending;
            NearbyDevice device;
            device.deviceId = QStringLiteral("peer");
            device.name = QStringLiteral("Peer");
            device.platform = DevicePlatform::linux;
            device.host = peer.value(0);
            device.port = peer.value(1).toLongLong();
            device.lastSeen = Timestamp::now();
            discovery->publish({device});
            QTimer::singleShot(50, &page, [&page] { page.pickAndSend(QStringLiteral("peer")); });
        } else if (phase == Phase::sending && (hasTask(tasks, TransferDirection::sending, TransferStatus::completed)
                                               || hasTask(tasks, TransferDirection::sending, TransferStatus::failed))) {
            phase = Phase::done;
            std::printf("send %s\n", hasTask(tasks, TransferDirection::sending, TransferStatus::completed) ? "completed" : "FAILED");
            receiving.print("receiving");
            sending.print("sending");
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
    });

    page.initState();
    QTimer::singleShot(500, [] {
        std::printf("READY\n");
        std::fflush(stdout);
    });
    return app.exec();
}
