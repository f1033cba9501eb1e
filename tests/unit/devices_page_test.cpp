// The home screen's controller with its real services on loopback (free ports, folders of
// its own) and a fake UI: start-up, the stream handlers, the send flow to a real receiver,
// offers from a real publisher, and the history and settings actions.
#include "features/devices/devices_page.h"
#include "net/http_server.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/history/received_history_service.h"
#include "services/security/encryption_service.h"
#include "services/storage/receive_directory_service.h"
#include "support/errors.h"
#include "test_support.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ferlox {

// Reaches the controller's own steps, which the screens call through its invokables.
struct DevicesPageStateTestAccess {
    // The functions here that return a task are plain forwarders, not coroutines: they hand back
    // the controller's own task. A test that waits on it therefore gets the step's result, and
    // also any exception the step lets out, as the failed delete below relies on.
    static QCoro::Task<> pickAndSend(DevicesPageState &page, NearbyDevice device)
    {
        return page.devices()->_pickAndSend(device);
    }
    static QCoro::Task<> pickFolderAndSend(DevicesPageState &page, NearbyDevice device)
    {
        return page.devices()->_pickFolderAndSend(device);
    }
    static QCoro::Task<> retry(DevicesPageState &page) { return page.devices()->_retryFailedTransfers(); }
    static QCoro::Task<> acceptFrom(DevicesPageState &page, NearbyDevice device)
    {
        return page.offers()->_acceptOffersFromDevice(device);
    }
    static QCoro::Task<> reject(DevicesPageState &page, PullOffer offer) { return page.offers()->_rejectPullOffer(offer); }
    static QCoro::Task<> probe(DevicesPageState &page) { return page.devices()->_showProbeDialog(); }
    static QCoro::Task<> remove(DevicesPageState &page, QString deviceId) { return page.devices()->_removeDevice(deviceId); }
    static QCoro::Task<> chooseFolder(DevicesPageState &page) { return page.settings()->_chooseReceiveDirectory(); }
    static QCoro::Task<> clearHistory(DevicesPageState &page) { return page.history()->_clearHistory(); }
    static QCoro::Task<> refreshUsage(DevicesPageState &page) { return page.history()->refreshStorageUsage(); }
    // The step answers with the folder's totals as they stand after the delete, so a test can
    // check them without asking for a second count.
    static QCoro::Task<std::optional<StorageUsage>> deleteFile(DevicesPageState &page, QString path)
    {
        return page.history()->_deleteHistoryFile(path);
    }
    static QCoro::Task<std::optional<StorageUsage>> clearTemporary(DevicesPageState &page)
    {
        return page.history()->_clearTemporaryFiles();
    }
    // One offer poll of the listed devices, as the poll timer starts it.
    static QCoro::Task<> poll(DevicesPageState &page) { return page.offers()->_pollOffers(page.devices()->deviceList()); }
    static QCoro::Task<> accept(DevicesPageState &page, PullOffer offer) { return page.offers()->_acceptPullOffer(offer); }
    // Puts offers on the page without any request. The counts are derived from the same list, so
    // the list and the number on each device's card cannot disagree from the start.
    static void setPullOffers(DevicesPageState &page, QList<PullOffer> offers)
    {
        // The counts are keyed by device id: offers x from a peer and y from "other" give each of
        // the two ids a count of 1.
        page.offers()->_setPullOffers(offers, OffersController::_offerCountsByPeer(offers));
    }
};

} // namespace ferlox

using namespace ferlox;
using namespace ferlox::test;
using namespace std::chrono_literals;
using Access = DevicesPageStateTestAccess;

namespace {

// The condition never holds, so the wait lasts its whole duration. It serves where a test must
// show that nothing happens, or must let timers and queued work run first.
void pump(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

// The user as the tests play it: given answers, and a record of what was shown.
class FakeUi : public PageUi {
public:
    // Keeps the file types the page asked for, then answers at once with what the test set in
    // files.
    QCoro::Task<std::optional<QStringList>> pickFiles(QStringList extensions) override
    {
        pickedExtensions = extensions;
        co_return files;
    }
    QCoro::Task<std::optional<QString>> pickFolder() override { co_return folder; }
    // Title and message are joined by "|" into one string, so a single comparison covers both, and
    // the size of questions tells how often the user was asked.
    QCoro::Task<std::optional<bool>> confirmLargeBatch(QString title, QString message) override
    {
        questions.append(title + QLatin1Char('|') + message);
        co_return largeBatchAnswer;
    }
    QCoro::Task<std::optional<QString>> askProbeAddress() override { co_return probeText; }
    void showHistory() override { ++historyShown; }
    void closeHistory() override { ++historyClosed; }
    void showSettings(SettingsSheetInput input) override { settings = input; }
    QCoro::Task<> showTroubleshooting() override { co_return; }

    // No value stands for a cancelled picker. A list may also hold empty strings, which the page
    // has to drop: a list of nothing else counts as cancelled too.
    std::optional<QStringList> files;
    // No value stands for a cancelled picker; a string of spaces has to be treated the same way
    // when the receive folder is chosen.
    std::optional<QString> folder;
    // No value means the question was closed without an answer, which the page must take as a no.
    std::optional<bool> largeBatchAnswer;
    // What the user typed, passed on untrimmed; no value means the dialog was closed.
    std::optional<QString> probeText;
    QStringList pickedExtensions;
    QStringList questions;
    int historyShown = 0;
    int historyClosed = 0;
    std::optional<SettingsSheetInput> settings;
};

// Discovery whose device list the test decides (a real one would broadcast and hear no one
// on loopback).
class FakeDiscovery : public DiscoveryService {
public:
    QString deviceId() const override { return QStringLiteral("this-device"); }
    QString deviceName() const override { return QStringLiteral("Ferlox Linux · test"); }
    // Fixed numbers: the fake binds no socket, so these ports need not be free.
    quint16 discoveryPort() const override { return 40445; }
    qint64 transferPort() const override { return 40446; }
    // The call is counted before the throw, so a failed start counts as well. The exception stays
    // in the returned task and comes out where the page awaits it.
    QCoro::Task<> start() override
    {
        ++starts;
        if (startError)
            throw SocketError(*startError);
        co_return;
    }
    QCoro::Task<> stop() override
    {
        ++stops;
        co_return;
    }
    // The address is checked first and the socket error comes second, so a malformed text gives
    // the format message even when both would apply. Only an address that passes both is recorded
    // in probed.
    QCoro::Task<> probeHost(QString address) override
    {
        if (!UdpDiscoveryService::isIpv4Text(address))
            throw FormatError(UdpDiscoveryService::kInvalidAddressMessage);
        if (probeSocketError)
            throw SocketError(*probeSocketError);
        probed.append(address);
        co_return;
    }
    // Takes whatever id it is given. An id that turns up in removed has thus passed the page's own
    // checks, and one that the page refused is absent.
    QCoro::Task<> removeManualDevice(QString deviceId) override
    {
        removed.append(deviceId);
        co_return;
    }
    // Plays a change in what discovery hears: the list given is the complete new list, not an
    // addition to the former one.
    void publish(const QList<NearbyDevice> &devices) { Q_EMIT devicesChanged(devices); }

    // Must be set before start() runs. The fixture copies it in while the page builds its
    // discovery, since a test has no fake to reach before that.
    std::optional<QString> startError;
    std::optional<QString> probeSocketError;
    QStringList probed;
    QStringList removed;
    int starts = 0;
    int stops = 0;
};

// A Linux computer "Desk" at 192.168.1.20 that discovery heard at lastSeen.
NearbyDevice heardDevice(const QString &deviceId, Timestamp lastSeen)
{
    NearbyDevice device;
    device.deviceId = deviceId;
    device.name = QStringLiteral("Desk");
    device.platform = DevicePlatform::linux;
    device.host = QStringLiteral("192.168.1.20");
    device.port = 40446;
    device.lastSeen = lastSeen;
    return device;
}

// A transfer service of another device on loopback: the receiver files are sent to, or the
// publisher of offers.
struct Peer {
    // Once the constructor returns the service is listening and its port is known, so asDevice()
    // can be called right away. The folder lies beside the page's own receive folder under the
    // same root, so the two sides' files do not mix.
    explicit Peer(const QString &root) : folder(root + QStringLiteral("/peer-received"))
    {
        HttpTransferService::Options options;
        // Port 0 lets the system choose a free one; the number chosen is read back from the
        // service.
        options.port = 0;
        options.listenIpv6 = false;
        options.encryption = encryption.get();
        // The lambda keeps this, so a Peer has to stay where it was built. The held-port test uses
        // emplace() for that reason.
        options.receiveDirectory = [this] { return folder; };
        service = std::make_unique<HttpTransferService>(history, options);
        wait(service->start());
    }

    // The id is made from the port, so two calls describe the same device; only lastSeen moves on
    // between them.
    NearbyDevice asDevice(DevicePlatform platform = DevicePlatform::linux) const
    {
        NearbyDevice device;
        device.deviceId = QStringLiteral("peer-") + QString::number(service->port());
        device.name = QStringLiteral("Peer");
        device.platform = platform;
        device.host = QStringLiteral("127.0.0.1");
        device.port = service->port();
        // The key belongs to the same encryption object the service was given, so what a sender
        // encrypts for this device can be read at the other end.
        device.publicKey = encryption->publicKeyText();
        device.lastSeen = Timestamp::now();
        return device;
    }

    // The order of the members matters: the service gets a plain pointer to this object, so it is
    // declared last, built after the others and destroyed before them.
    std::unique_ptr<EncryptionService> encryption = EncryptionService::createIndependent();
    QString folder;
    ReceivedHistoryService history;
    std::unique_ptr<HttpTransferService> service;
};

// GoogleTest builds a new object of this class for each test, so folder, key and recorded texts
// begin fresh. A test calls start() itself, because interfaces, discoveryStartError and
// transferPort must be set before the page is built.
class DevicesPageTest : public ::testing::Test {
protected:
    // The log is one object for the whole process, so entries of an earlier test would otherwise
    // still be in it.
    void SetUp() override { DiagnosticLogService::instance().clearForTesting(); }

    void TearDown() override
    {
        // The page goes first, while the fake UI, the key and the folder it was given still exist.
        page.reset();
        pump(50ms); // let the services' stops finish
    }

    // Builds and starts the controller; withRealDiscovery uses UdpDiscoveryService (the
    // test runs in a network namespace of its own).
    void start(bool withRealDiscovery = false, std::chrono::milliseconds hint = 8s,
               std::chrono::milliseconds poll = 3s)
    {
        DevicesPageOptions options;
        options.discovery.discoveryPort = 0;
        options.discovery.applicationSupportDirectory = root.path() + QStringLiteral("/support");
        // The real discovery gets no interface here. The addresses the page shows come from
        // options.interfaces further down, which a test fills separately.
        options.discovery.interfaces = [] { return QList<platform::Ipv4InterfaceAddress>{}; };
        options.transfer.port = transferPort;
        options.transfer.listenIpv6 = false;
        options.transfer.encryption = encryption.get();
        options.transfer.receiveDirectory = [this] { return receiveFolder(); };
        // The same folder the receiver writes to, so the storage totals count what arrives.
        options.storageFolder = receiveFolder();
        options.interfaces = [this] { return interfaces; };
        options.discoveryHintDelay = hint;
        options.offerPollInterval = poll;
        options.ui = &ui;
        if (!withRealDiscovery)
            options.makeDiscovery = [this] {
                // The page owns the fake; the fixture keeps only a plain pointer to it, taken
                // before ownership is handed over. With the real discovery this never runs and the
                // pointer stays null.
                auto fake = std::make_unique<FakeDiscovery>();
                fake->startError = discoveryStartError;
                discovery = fake.get();
                return fake;
            };
        page = std::make_unique<DevicesPageState>(options);
        // Connected before initState(), or the first text of the start-up could be missed. The
        // page is the context object, so the connection ends with it.
        QObject::connect(page->status(), &StatusLine::changed, page.get(),
                         [this] { statuses.append(page->status()->text()); });
        page->initState();
        // Waits for the storage totals, and for a bound port when any free one was asked for. With
        // a given port the second part is skipped, because that port may be held by someone else
        // and the page then never binds it. A failed ASSERT leaves only this function; the test
        // itself goes on.
        ASSERT_TRUE(waitUntil([this] {
            return page->history()->hasStorageUsage() && (transferPort != 0 || page->context()->transfer().port() != 0);
        }));
    }

    QString receiveFolder() const { return root.path() + QStringLiteral("/received"); }

    // Sources lie outside the receive folder, so they never count in its totals and cannot be
    // mistaken for a received file of the same name.
    QString sourceFile(const QString &name, const QByteArray &content)
    {
        const QString path = root.path() + QStringLiteral("/source/") + name;
        QDir().mkpath(root.path() + QStringLiteral("/source"));
        writeFile(path, content);
        return path;
    }

    // Needs a page started with the fake discovery. The wait compares the number of devices alone,
    // so when a list replaces another of the same length it is satisfied at once.
    void publishDevices(const QList<NearbyDevice> &devices)
    {
        discovery->publish(devices);
        ASSERT_TRUE(waitUntil([&] { return page->devices()->deviceCount() == devices.size(); }));
    }

    QTemporaryDir root;
    std::unique_ptr<EncryptionService> encryption = EncryptionService::createIndependent();
    // Read through a lambda each time the page asks, not copied at start.
    QList<platform::Ipv4InterfaceAddress> interfaces;
    std::optional<QString> discoveryStartError;
    // The port the page's receiver binds; 0: any free port.
    quint16 transferPort = 0;
    FakeUi ui;
    // Points into the page's services: valid from start() until the page is disposed or reset, and
    // null before that.
    FakeDiscovery *discovery = nullptr;
    std::unique_ptr<DevicesPageState> page;
    // The line's text at each change, in order, so a test also sees texts that were soon replaced.
    QStringList statuses;
};

// A publisher written from the routes' description: GET /offers answers `list` (which the
// test changes as it goes), every other route 404 "offer not found".
struct ListingPeer {
    ListingPeer()
    {
        server.listen(QHostAddress::LocalHost, 0);
    }

    // The device carries a key from an encryption object made for this call, not one the server
    // uses: the listing is answered as plain JSON. Two calls therefore do not describe the peer
    // with one shared key object, and lastSeen differs as well.
    NearbyDevice asDevice() const
    {
        NearbyDevice device;
        device.deviceId = QStringLiteral("lister");
        device.name = QStringLiteral("Lister");
        device.platform = DevicePlatform::linux;
        device.host = QStringLiteral("127.0.0.1");
        device.port = server.serverPort();
        device.publicKey = EncryptionService::createIndependent()->publicKeyText();
        device.lastSeen = Timestamp::now();
        return device;
    }

    // Offers named "<id>.jpg", the later in the list the older.
    void list(const QStringList &ids)
    {
        const Timestamp oldest = Timestamp::fromLocal(2024, 1, 1, 8, 0, 0);
        Json offers = Json::array();
        // The time added shrinks along the list: of three ids the first gets 3 seconds after the
        // base time, the second 2 and the third 1, so the first is the newest.
        for (qsizetype i = 0; i < ids.size(); ++i)
            offers.push_back(Json{{"id", toStd(ids[i])},
                                  {"name", toStd(ids[i] + QStringLiteral(".jpg"))},
                                  {"size", 1000},
                                  {"createdAt", toStd(oldest.addMicros(qint64(ids.size() - i) * 1000000).toIso8601())}});
        // Replaces the whole answer; the page learns of it with its next request.
        body = dumpCompact(offers);
    }

    // An empty JSON array, so the peer offers nothing until list() is called.
    QByteArray body = "[]";
    // Requests for the list alone; the ones answered with 404 are not counted.
    int listings = 0;
    // Declared after body and listings, which its handler uses, so both exist before the server
    // does and outlive it. The handler keeps this, so the object must not be moved.
    net::HttpServer server{[this](net::HttpRequest &request) -> QCoro::Task<net::HttpResponse> {
        // A download of a listed offer ends here too. That is how the status line test gets its
        // failure, with this very text in the message.
        if (request.path != QLatin1String("/offers"))
            co_return net::HttpResponse::text(404, QStringLiteral("offer not found"));
        ++listings;
        co_return net::HttpResponse::json(200, body);
    }};
};

// Only the interface name and the address are filled in; the other two addresses stay null.
platform::Ipv4InterfaceAddress interface(const char *address)
{
    return {QStringLiteral("eth0"), QHostAddress(QString::fromLatin1(address)), QHostAddress(), QHostAddress()};
}

// Each call makes a new id, so two tasks with the same name are still two tasks. To follow one
// task through its states, a test changes its copy and sends it again.
TransferTask taskOf(const QString &name, TransferDirection direction, TransferStatus status, qint64 done = 0)
{
    TransferTask task;
    task.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    task.fileName = name;
    task.direction = direction;
    task.status = status;
    // With 1000 bytes in all, done reads as tenths of a percent: 500 is 50% and 416 is 41.6%.
    task.totalBytes = 1000;
    task.transferredBytes = done;
    return task;
}

} // namespace

TEST_F(DevicesPageTest, StartsWithRealServicesShowsTheSearchThenTheHintAndTheBestAddress)
{
    // The expected address is third of the four, so neither the first nor the last place in the
    // list decides: the 192.168 one is preferred to the 10, 172.20 and 198.18 ones.
    interfaces = {interface("10.0.0.5"), interface("172.20.1.9"), interface("192.168.1.20"), interface("198.18.0.1")};
    start(true, 300ms);
    EXPECT_EQ(page->devices()->localAddresses(), QStringList{QStringLiteral("192.168.1.20")});
    // Waits for at least two texts and then compares the whole list, so a repeated search text or
    // one in between fails the test.
    ASSERT_TRUE(waitUntil([&] { return statuses.size() >= 2; }));
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("正在搜索附近设备"),
                                     QStringLiteral("暂未发现附近设备，可手动输入对方 IP 连接")}));
    EXPECT_EQ(page->settings()->customReceiveDirectory(), QString());
    EXPECT_EQ(page->history()->storageUsage()->directoryPath, receiveFolder());
    EXPECT_FALSE(page->settings()->deviceName().isEmpty());
    // The options asked for port 0, so a number other than 0 shows that the settings report the
    // port really bound.
    EXPECT_NE(page->settings()->transferPort(), 0);
}

TEST_F(DevicesPageTest, DiscoveryThatCannotStartShowsItsErrorAndNeverTheHint)
{
    discoveryStartError = QStringLiteral("Address in use");
    start(false, 100ms);
    ASSERT_TRUE(waitUntil([&] { return page->status()->hasText(); }));
    // Three times the hint's delay of 100 ms, so a hint that was still pending would have replaced
    // the error by now.
    pump(300ms);
    EXPECT_EQ(statuses, QStringList{QStringLiteral("无法启动 UDP 发现：Address in use")});
    EXPECT_EQ(page->status()->look(), QStringLiteral("error"));
    EXPECT_TRUE(page->devices()->localAddresses().isEmpty());
}

// The line's look follows the kind of text each writer sets, not words inside it: a file
// whose name holds failure words is received, and it is drawn as progress, then as info;
// only its failure is drawn as an error.
TEST_F(DevicesPageTest, TheStatusLooksFollowTheKindOfTextNotItsWords)
{
    start();
    // Sends the tasks as the transfer service would, on its own signal, and waits until the page
    // holds exactly this list. The line has then been written for it.
    auto emitTasks = [&](const QList<TransferTask> &tasks) {
        Q_EMIT page->context()->transfer().tasksChanged(tasks);
        ASSERT_TRUE(waitUntil([&] { return page->devices()->taskList() == tasks; }));
    };
    ASSERT_TRUE(waitUntil([&] { return page->status()->hasText(); }));
    EXPECT_EQ(page->status()->text(), QStringLiteral("正在搜索附近设备"));
    EXPECT_EQ(page->status()->look(), QStringLiteral("progress"));
    // The name is made of words meaning failed, unable and timed out, so a look chosen by
    // searching the text would come out as an error.
    TransferTask task = taskOf(QStringLiteral("失败无法超时.jpg"), TransferDirection::receiving, TransferStatus::transferring, 500);
    emitTasks({task});
    EXPECT_EQ(page->status()->text(), QStringLiteral("正在接收 失败无法超时.jpg：50%"));
    EXPECT_EQ(page->status()->look(), QStringLiteral("progress"));
    task.status = TransferStatus::completed;
    task.transferredBytes = task.totalBytes;
    emitTasks({task});
    EXPECT_EQ(page->status()->text(), QStringLiteral("已接收 失败无法超时.jpg"));
    EXPECT_EQ(page->status()->look(), QStringLiteral("info"));

    TransferTask broken = taskOf(QStringLiteral("b.jpg"), TransferDirection::receiving, TransferStatus::transferring, 500);
    // The task is shown running before it fails, because the line reports the end of a receive it
    // has followed. In the next test, done.jpg is completed from the start and leaves the line
    // alone.
    emitTasks({broken, task});
    broken.status = TransferStatus::failed;
    broken.errorMessage = QStringLiteral("Connection reset");
    emitTasks({broken, task});
    EXPECT_TRUE(page->status()->text().startsWith(QStringLiteral("接收失败：b.jpg"))) << page->status()->text().toStdString();
    EXPECT_EQ(page->status()->look(), QStringLiteral("error"));
}

TEST_F(DevicesPageTest, TaskHandlerReportsTheNewestRunningReceiveAndIgnoresTheRest)
{
    start();
    const QString before = page->status()->text();
    auto emitTasks = [&](const QList<TransferTask> &tasks) {
        Q_EMIT page->context()->transfer().tasksChanged(tasks);
        ASSERT_TRUE(waitUntil([&] { return page->devices()->taskList() == tasks; }));
    };
    // Neither task may touch the line: one is being sent, and the other had already ended when the
    // page first saw it.
    emitTasks({taskOf(QStringLiteral("out.jpg"), TransferDirection::sending, TransferStatus::transferring, 500),
               taskOf(QStringLiteral("done.jpg"), TransferDirection::receiving, TransferStatus::completed, 1000)});
    EXPECT_EQ(page->status()->text(), before);
    // The first receive in the list is the one reported, and one that is still connecting counts
    // as running: 0 of 1000 bytes gives 0%, although the second has got further.
    emitTasks({taskOf(QStringLiteral("new.jpg"), TransferDirection::receiving, TransferStatus::connecting),
               taskOf(QStringLiteral("photo.jpg"), TransferDirection::receiving, TransferStatus::transferring, 416)});
    EXPECT_EQ(page->status()->text(), QStringLiteral("正在接收 new.jpg：0%"));
    // 416 of 1000 bytes is 41.6%, which is rounded to 42 and not cut to 41.
    emitTasks({taskOf(QStringLiteral("photo.jpg"), TransferDirection::receiving, TransferStatus::transferring, 416)});
    EXPECT_EQ(page->status()->text(), QStringLiteral("正在接收 photo.jpg：42%"));
    // The rows follow the latest list alone: the two tasks of the list before are down to the one
    // still in it.
    EXPECT_EQ(page->devices()->taskModel()->rowCount(), 1);
}

// A name is filled in with its percent signs as they are: "%1" or "%2" in it is text, not a
// place for the next value.
TEST_F(DevicesPageTest, ReceivingStatusShowsANameWithPercentSignsAsItIs)
{
    start();
    // If the name were put in first and the number by a second arg(), the number would replace the
    // "%2" inside the name, or a "%1" in it would be taken for a place. The text must keep both.
    const QList<TransferTask> tasks{
        taskOf(QStringLiteral("%1%2.jpg"), TransferDirection::receiving, TransferStatus::transferring, 416)};
    Q_EMIT page->context()->transfer().tasksChanged(tasks);
    ASSERT_TRUE(waitUntil([&] { return page->devices()->taskList() == tasks; }));
    EXPECT_EQ(page->status()->text(), QStringLiteral("正在接收 %1%2.jpg：42%"));
}

TEST_F(DevicesPageTest, AReceiveFollowedToItsEndNamesTheSendingDevice)
{
    start();
    NearbyDevice sender;
    sender.deviceId = QStringLiteral("desk");
    sender.name = QStringLiteral("Desk PC");
    sender.host = QStringLiteral("10.1.2.3");
    publishDevices({sender});
    auto emitTasks = [&](const QList<TransferTask> &tasks) {
        Q_EMIT page->context()->transfer().tasksChanged(tasks);
        ASSERT_TRUE(waitUntil([&] { return page->devices()->taskList() == tasks; }));
    };
    TransferTask receiving = taskOf(QStringLiteral("tiny.txt"), TransferDirection::receiving, TransferStatus::transferring);
    // A receive knows its sender by address only. It equals the host of the device published
    // above, and that match gives the row its name.
    receiving.peerName = QStringLiteral("10.1.2.3");
    emitTasks({receiving});
    EXPECT_EQ(page->status()->text(), QStringLiteral("正在接收 tiny.txt：0%"));
    EXPECT_EQ(page->devices()->taskModel()->valueOf(receiving.id, "peerName").toString(), QStringLiteral("Desk PC"));

    receiving.status = TransferStatus::completed;
    receiving.transferredBytes = receiving.totalBytes;
    emitTasks({receiving});
    // The task went from 0 bytes straight to completed, with no progress between. The line has to
    // be rewritten at the end or it would stay at 0%.
    EXPECT_EQ(page->status()->text(), QStringLiteral("已接收 tiny.txt")) << "no 0% left behind";
    EXPECT_EQ(page->devices()->taskList().first().peerName, QStringLiteral("10.1.2.3")) << "the task keeps its address";
}

TEST_F(DevicesPageTest, DiscoverysLastErrorIsShownInChinese)
{
    start();
    DiscoveryDiagnostics diagnostics;
    diagnostics.lastError = QStringLiteral("Unable to send a datagram");
    Q_EMIT discovery->diagnosticsChanged(diagnostics);
    ASSERT_TRUE(waitUntil([&] { return !page->settings()->diagnostics().value(QStringLiteral("lastError")).toString().isEmpty(); }));
    EXPECT_EQ(page->settings()->diagnostics().value(QStringLiteral("lastError")).toString(),
              QStringLiteral("无法发送发现广播：请检查网络连接"));
}

// The transfer port is already held when the page starts: by this computer's receiver
// running without a window (used, and said so), by another program that answers HTTP but is
// no Ferlox receiver, or by one that never answers (both an error that names the failure).
TEST_F(DevicesPageTest, AHeldTransferPortIsUsedOnlyWhenAFerloxReceiverHoldsIt)
{
    enum class Holder { FerloxReceiver, OtherHttpServer, SilentListener };
    interfaces = {interface("10.0.0.5")};
    // Each pass runs a page from start to end. The three possible holders are locals of the pass,
    // so they outlive the page, which is reset at its end.
    for (const Holder holder : {Holder::FerloxReceiver, Holder::OtherHttpServer, Holder::SilentListener}) {
        SCOPED_TRACE(static_cast<int>(holder));
        std::optional<Peer> receiver;
        ListingPeer other;
        QTcpServer silent;
        switch (holder) {
        case Holder::FerloxReceiver:
            receiver.emplace(root.path());
            transferPort = receiver->service->port();
            break;
        case Holder::OtherHttpServer:
            transferPort = other.server.serverPort();
            break;
        case Holder::SilentListener:
            // Connections open but nothing is ever written back, so the page cannot tell from a
            // refusal or a bad answer. The wait below allows 10 seconds for it to give up.
            ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
            transferPort = silent.serverPort();
            break;
        }
        start();
        const QString failed = QStringLiteral("无法启动文件接收服务：");
        // Ends on either outcome; which of the two it was is checked afterwards for each holder.
        ASSERT_TRUE(waitUntil([&] {
            return page->devices()->usesBackgroundReceiver() || page->status()->text().startsWith(failed);
        }, 10s));
        const bool used = holder == Holder::FerloxReceiver;
        EXPECT_EQ(page->devices()->usesBackgroundReceiver(), used);
        if (used) {
            EXPECT_FALSE(page->status()->text().startsWith(failed)) << page->status()->text().toStdString();
            // That receiver announces itself from this computer's address: not another device.
            NearbyDevice self = receiver->asDevice();
            // Moved from loopback to the address in interfaces, which makes this entry the
            // computer itself. The second entry keeps its name, port and key and differs in id and
            // host, so it has to stay.
            self.host = QStringLiteral("10.0.0.5");
            NearbyDevice other = self;
            other.deviceId = QStringLiteral("other");
            other.host = QStringLiteral("10.0.0.9");
            discovery->publish({self, other});
            ASSERT_TRUE(waitUntil([&] { return !page->devices()->deviceList().isEmpty(); }));
            // Time for a second row to turn up, so that the count of 1 is not read too early.
            pump(50ms);
            ASSERT_EQ(page->devices()->deviceCount(), 1);
            EXPECT_EQ(page->devices()->deviceList().first().host, QStringLiteral("10.0.0.9"));
        } else {
            EXPECT_TRUE(page->status()->text().startsWith(failed)) << page->status()->text().toStdString();
        }
        // The fixture serves all three passes, so the page and the recorded texts are cleared
        // here. Otherwise the failure text of one pass would still be among those of the next.
        page.reset();
        pump(50ms);
        statuses.clear();
    }
}

TEST_F(DevicesPageTest, PickedFilesArriveByteIdenticalAtARealReceiver)
{
    Peer receiver(root.path());
    start();
    publishDevices({receiver.asDevice()});
    // 5242897 bytes, an odd number: no split into blocks of a power of two comes out even, so the
    // last block is a short one.
    const QByteArray first = pattern(5 * 1024 * 1024 + 17, 1);
    const QByteArray second = pattern(1536, 2);
    // The empty entry in the middle must be dropped without ending the list: the line counts 2
    // files, and the one after it still arrives.
    ui.files = QStringList{sourceFile(QStringLiteral("a.mp4"), first), QString(),
                           sourceFile(QStringLiteral("b.jpg"), second)};
    wait(Access::pickAndSend(*page, receiver.asDevice()));
    // A type added to or taken from the picker's list changes this number.
    EXPECT_EQ(ui.pickedExtensions.size(), 14);
    EXPECT_TRUE(ui.questions.isEmpty());
    // 5242897 and 1536 bytes make 5244433, which is 5.0 MB when divided by 1024 twice.
    EXPECT_EQ(page->status()->text(), QStringLiteral("已加入 2 个文件到传输队列，共 5.0 MB"));
    EXPECT_EQ(readFile(receiver.folder + QStringLiteral("/a.mp4")), first);
    EXPECT_EQ(readFile(receiver.folder + QStringLiteral("/b.jpg")), second);
    // The queue's rows follow the snapshots until both tasks read completed.
    const auto completed = [&](int row) {
        return page->devices()->taskModel()->get(row).value(QStringLiteral("statusText")).toString() == QStringLiteral("已完成");
    };
    // The rows are updated by the service's signals and may lag behind the finished send, so they
    // are waited for and not read once.
    EXPECT_TRUE(waitUntil([&] { return page->devices()->taskModel()->rowCount() == 2 && completed(0) && completed(1); }));
}

TEST_F(DevicesPageTest, PickerCancelledAndLargeBatchQuestion)
{
    start();
    const NearbyDevice nowhere = Peer(root.path()).asDevice(); // its receiver is gone again
    ui.files = std::nullopt;
    wait(Access::pickAndSend(*page, nowhere));
    EXPECT_EQ(page->status()->text(), QStringLiteral("已取消选择文件"));

    // Entries without a path are dropped first, and with none left the page says the same as for a
    // cancelled picker.
    ui.files = QStringList{QString(), QString()};
    wait(Access::pickAndSend(*page, nowhere));
    EXPECT_EQ(page->status()->text(), QStringLiteral("已取消选择文件"));

    // 100 files (all gone since they were picked) ask first; declining sends nothing.
    QStringList hundred;
    for (int i = 0; i < 100; ++i)
        hundred.append(root.path() + QStringLiteral("/gone-%1.jpg").arg(i));
    ui.files = hundred;
    ui.largeBatchAnswer = std::nullopt;
    wait(Access::pickAndSend(*page, nowhere));
    ASSERT_EQ(ui.questions.size(), 1);
    EXPECT_EQ(ui.questions.first(),
              QStringLiteral("发送大量文件？|已选择 100 个图片或视频，共 0 B。Ferlox 会逐个排队传输，过程中请尽量保持两个设备在前台并连接同一网络。"));
    EXPECT_EQ(page->status()->text(), QStringLiteral("已取消批量发送"));

    // 99 go without a question; files that vanished are skipped and count 0 B.
    ui.files = hundred.mid(0, 99);
    wait(Access::pickAndSend(*page, nowhere));
    // Still the one question from before: the record is never cleared within a test.
    EXPECT_EQ(ui.questions.size(), 1);
    EXPECT_EQ(page->status()->text(), QStringLiteral("已加入 99 个文件到传输队列，共 0 B"));

    // A picked folder is taken whole: the question counts its files (not the folder, not
    // the link inside it) and says 个文件.
    const QString tree = root.path() + QStringLiteral("/相册");
    // The files are spread over three subfolders, 34 in "day 0" and 33 in each of the others, so
    // the count of 100 is reached only by going down into them. They are empty, hence the 0 B.
    for (int i = 0; i < 100; ++i) {
        QDir().mkpath(tree + QStringLiteral("/day %1").arg(i % 3));
        QFile file(tree + QStringLiteral("/day %1/%2.txt").arg(i % 3).arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The link leads to the folder that contains the tree. Following it would come back to the
    // same files again and again, and would count others that were not picked.
    ASSERT_TRUE(QFile::link(root.path(), tree + QStringLiteral("/loop")));
    ui.folder = tree;
    // largeBatchAnswer still has no value from the first batch, so this question is declined too.
    wait(Access::pickFolderAndSend(*page, nowhere));
    ASSERT_EQ(ui.questions.size(), 2);
    EXPECT_EQ(ui.questions.last(),
              QStringLiteral("发送大量文件？|已选择 100 个文件，共 0 B。Ferlox 会逐个排队传输，过程中请尽量保持两个设备在前台并连接同一网络。"));
    EXPECT_EQ(page->status()->text(), QStringLiteral("已取消批量发送"));
}

TEST_F(DevicesPageTest, RetryResumesExactlyFailedAndCanceledSendingTasks)
{
    start();
    wait(Access::retry(*page));
    EXPECT_EQ(page->status()->text(), QStringLiteral("没有可重试的失败发送任务"));
    // Only a and b qualify: c was being received, which this side cannot send again, and d is
    // paused and has not failed.
    const QList<TransferTask> tasks{
        taskOf(QStringLiteral("a"), TransferDirection::sending, TransferStatus::failed),
        taskOf(QStringLiteral("b"), TransferDirection::sending, TransferStatus::canceled),
        taskOf(QStringLiteral("c"), TransferDirection::receiving, TransferStatus::failed),
        taskOf(QStringLiteral("d"), TransferDirection::sending, TransferStatus::paused),
    };
    // The tasks reach the page by the signal alone; nothing was queued in the service for them.
    Q_EMIT page->context()->transfer().tasksChanged(tasks);
    ASSERT_TRUE(waitUntil([&] { return page->devices()->taskList().size() == 4; }));
    wait(Access::retry(*page));
    EXPECT_EQ(page->status()->text(), QStringLiteral("已重试 2 个失败任务"));
}

TEST_F(DevicesPageTest, AcceptFromADeviceWithTwoOffersAndWithNone)
{
    Peer publisher(root.path());
    start();
    NearbyDevice me;
    me.deviceId = QStringLiteral("me");
    me.name = QStringLiteral("Me");
    me.platform = DevicePlatform::android; // a phone gets offers at once
    me.host = QStringLiteral("127.0.0.1");
    const QByteArray one = pattern(3000, 3);
    const QByteArray two = pattern(70000, 4);
    wait(publisher.service->sendFiles({sourceFile(QStringLiteral("one.jpg"), one), sourceFile(QStringLiteral("two.mov"), two)}, me));

    const NearbyDevice device = publisher.asDevice();
    NearbyDevice other;
    other.deviceId = QStringLiteral("other");
    // The ids x and y are unknown to the publisher. The step has to ask the device itself, since
    // the 2 files it then confirms are the real ones and not the single entry shown for that
    // device.
    Access::setPullOffers(*page, {PullOffer{QStringLiteral("x"), QStringLiteral("x.jpg"), 1, {}, device},
                                  PullOffer{QStringLiteral("y"), QStringLiteral("y.jpg"), 1, {}, other}});
    // Returns after both downloads have ended, so the files can be read directly below.
    wait(Access::acceptFrom(*page, device));
    // Receiving progress may write in between; the action's texts come in this order, and
    // once both downloads have ended the line says so.
    const qsizetype asked = statuses.indexOf(QStringLiteral("正在从 Peer 查询待接收文件"));
    const qsizetype confirmed = statuses.indexOf(QStringLiteral("已确认接收 2 个文件，正在下载"));
    EXPECT_GE(asked, 0);
    EXPECT_GT(confirmed, asked);
    // The closing text comes after all progress texts; a late progress text would be last instead.
    EXPECT_EQ(statuses.last(), QStringLiteral("已接收 2 个文件"));
    EXPECT_EQ(readFile(receiveFolder() + QStringLiteral("/one.jpg")), one);
    EXPECT_EQ(readFile(receiveFolder() + QStringLiteral("/two.mov")), two);
    EXPECT_EQ(page->offers()->pullOfferList().size(), 1);
    // Only the accepted device's entries are gone; the offer of the other device and its count are
    // untouched.
    EXPECT_EQ(page->offers()->offerCounts(), (QHash<QString, int>{{QStringLiteral("other"), 1}}));

    // Now the publisher lists nothing: the device's count goes.
    Access::setPullOffers(*page, {PullOffer{QStringLiteral("z"), QStringLiteral("z.jpg"), 1, {}, device}});
    wait(Access::acceptFrom(*page, device));
    EXPECT_EQ(page->status()->text(),
              QStringLiteral("未在 127.0.0.1:%1 找到待接收文件").arg(publisher.service->port()));
    EXPECT_TRUE(page->offers()->offerCounts().isEmpty());
    EXPECT_EQ(page->offers()->offerModel()->rowCount(), 0);
}

TEST_F(DevicesPageTest, RejectWithThePublisherGoneStillRemovesTheOffer)
{
    start();
    NearbyDevice gone = Peer(root.path()).asDevice();
    // 1536 bytes divided by 1024 give the 1.5 KB expected in the row.
    const PullOffer offer{QStringLiteral("o1"), QStringLiteral("clip.mp4"), 1536, {}, gone};
    Access::setPullOffers(*page, {offer});
    EXPECT_EQ(page->offers()->offerModel()->get(0).value(QStringLiteral("sizeText")).toString(), QStringLiteral("1.5 KB"));
    // The request to the publisher cannot succeed because nothing listens there any more. The
    // user's decision counts all the same, and the offer and its count go.
    wait(Access::reject(*page, offer));
    EXPECT_EQ(page->status()->text(), QStringLiteral("已拒绝 clip.mp4"));
    EXPECT_TRUE(page->offers()->pullOfferList().isEmpty());
    EXPECT_TRUE(page->offers()->offerCounts().isEmpty());
}

TEST_F(DevicesPageTest, ProbeTextsAreTrimmedBlankIgnoredInvalidExplained)
{
    start();
    const struct {
        std::optional<QString> typed;
        const char *status; // nullptr: unchanged
    } cases[] = {
        {QStringLiteral("  192.168.1.30 "), "已添加 192.168.1.30，并发送探测包"},
        {std::nullopt, nullptr},
        {QStringLiteral("   "), nullptr},
        {QStringLiteral("abc"), "请输入有效的 IPv4 地址"},
    };
    for (const auto &c : cases) {
        // The expected text for the cases without one: after them the line must still show what
        // the first case wrote.
        const QString before = page->status()->text();
        ui.probeText = c.typed;
        wait(Access::probe(*page));
        EXPECT_EQ(page->status()->text(), c.status ? QString::fromUtf8(c.status) : before);
    }
    // One entry from four answers: the address arrives without its spaces, and the malformed text
    // is refused before it is recorded.
    EXPECT_EQ(discovery->probed, QStringList{QStringLiteral("192.168.1.30")});
    discovery->probeSocketError = QStringLiteral("Discovery service is not running");
    // A valid address, so the check of its form passes and the socket error is the one that shows.
    ui.probeText = QStringLiteral("10.0.0.2");
    wait(Access::probe(*page));
    EXPECT_EQ(page->status()->text(), QStringLiteral("探测失败：Discovery service is not running"));
}

TEST_F(DevicesPageTest, OnlyAListedHandAddedDeviceIsRemovedAndItsCardSaysItHasNotAnswered)
{
    start();
    const NearbyDevice heard = heardDevice(QStringLiteral("6f1c-heard"), Timestamp::now());
    // A copy with the same lastSeen of just now. The time alone would therefore make its card say
    // the device is online, but an entry added by hand has not been heard.
    NearbyDevice manual = heard;
    manual.deviceId = QStringLiteral("manual-192.168.1.30");
    manual.name = QStringLiteral("手动设备 192.168.1.30");
    manual.host = QStringLiteral("192.168.1.30");
    manual.platform = DevicePlatform::unknown;
    publishDevices({heard, manual});

    DeviceListModel &rows = *page->devices()->deviceModel();
    ASSERT_EQ(rows.rowCount(), 2);
    // The row is recognised by its id, so the test does not depend on the order of the two.
    for (int i = 0; i < 2; ++i) {
        const QVariantMap row = rows.get(i);
        const bool isManual = row.value(QStringLiteral("deviceId")).toString() == manual.deviceId;
        EXPECT_EQ(row.value(QStringLiteral("lastSeenText")).toString(),
                  isManual ? QStringLiteral("未响应") : QStringLiteral("刚刚在线"));
    }

    // The removed lists are what has been recorded up to that case, not by it alone, so the one
    // that removes something stands last.
    const struct {
        QString id;
        QStringList removed;
        QString status;
    } cases[] = {
        {heard.deviceId, {}, QString()},
        {QStringLiteral("manual-10.0.0.9"), {}, QString()}, // not listed
        {manual.deviceId, {manual.deviceId}, QStringLiteral("已移除 192.168.1.30")},
    };
    for (const auto &c : cases) {
        const QString before = page->status()->text();
        wait(Access::remove(*page, c.id));
        EXPECT_EQ(discovery->removed, c.removed) << c.id.toStdString();
        EXPECT_EQ(page->status()->text(), c.status.isEmpty() ? before : c.status) << c.id.toStdString();
    }
}

TEST_F(DevicesPageTest, ASilentDevicesCardCountsOnWithoutANewAnnouncement)
{
    start();
    // Five million microseconds, so the device was last heard 5 seconds ago and its card already
    // shows a number.
    const NearbyDevice quiet = heardDevice(QStringLiteral("6f1c-quiet"), Timestamp::now().addMicros(-5'000'000));
    publishDevices({quiet});
    DeviceListModel &rows = *page->devices()->deviceModel();
    ASSERT_EQ(rows.rowCount(), 1);
    const QString first = rows.get(0).value(QStringLiteral("lastSeenText")).toString();

    // Nothing is published meanwhile, so only the page's own clock can bring the card up to date.
    pump(2200ms);

    const QString later = rows.get(0).value(QStringLiteral("lastSeenText")).toString();
    EXPECT_TRUE(first.endsWith(QStringLiteral(" 秒前在线"))) << first.toStdString();
    // The number is the part before the first space: a text like "5 秒前在线" gives 5. Later it has to
    // be larger, while its exact value depends on how fast the test runs.
    EXPECT_GT(later.section(QLatin1Char(' '), 0, 0).toInt(), first.section(QLatin1Char(' '), 0, 0).toInt())
        << first.toStdString() << " then " << later.toStdString();
}

TEST_F(DevicesPageTest, HistoryActionsDeleteClearAndCloseTheSheet)
{
    start();
    QDir().mkpath(receiveFolder());
    const QString kept = receiveFolder() + QStringLiteral("/kept.jpg");
    writeFile(kept, pattern(2048, 5));
    // A hidden name ending in .part is counted as a temporary file, apart from the received ones.
    writeFile(receiveFolder() + QStringLiteral("/.abc.part"), pattern(100, 6));
    ReceivedFile entry{QStringLiteral("1"), QStringLiteral("kept.jpg"), kept, 2048, Timestamp::now(), QStringLiteral("Peer")};
    // No file is written for this entry, so deleting it takes the path where the file is already
    // missing.
    ReceivedFile ghost{QStringLiteral("2"), QStringLiteral("ghost.jpg"), receiveFolder() + QStringLiteral("/ghost.jpg"), 9,
                       Timestamp::now(), QStringLiteral("Peer")};
    wait(page->context()->history().clear()); // the history file is shared by this process's tests
    wait(page->context()->history().add(entry));
    wait(page->context()->history().add(ghost));
    ASSERT_TRUE(waitUntil([&] { return page->history()->historyModel()->rowCount() == 2; }));

    // The file is missing, which is not an error: the entry leaves the history, the line says why,
    // and the totals come back.
    auto usage = wait(Access::deleteFile(*page, ghost.path));
    EXPECT_EQ(page->status()->text(), QStringLiteral("文件已不存在"));
    ASSERT_TRUE(waitUntil([&] { return page->history()->historyModel()->rowCount() == 1; }));
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->temporaryFileCount, 1);

    usage = wait(Access::clearTemporary(*page));
    EXPECT_EQ(page->status()->text(), QStringLiteral("已清理 1 个临时文件"));
    EXPECT_EQ(usage->temporaryFileCount, 0);
    // kept.jpg alone: cleaning up leaves received files where they are.
    EXPECT_EQ(usage->fileCount, 1);

    usage = wait(Access::deleteFile(*page, kept));
    EXPECT_EQ(page->status()->text(), QStringLiteral("已删除 kept.jpg"));
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_EQ(usage->fileCount, 0);

    // Put back so that the history has an entry to lose; its file was deleted just above, which
    // clearing does not mind.
    wait(page->context()->history().add(entry));
    wait(Access::clearHistory(*page));
    EXPECT_EQ(ui.historyClosed, 1);
    ASSERT_TRUE(waitUntil([&] { return page->history()->historyModel()->rowCount() == 0; }));
}

namespace {

// Makes a folder immutable while it lives: nothing in it can be deleted, not even by root.
class ImmutableFolder {
public:
    // Reading rights are enough to get and set a folder's flags. If the open fails, the descriptor
    // is negative, and the flag is never set.
    explicit ImmutableFolder(const QString &path) : _fd(::open(QFile::encodeName(path).constData(), O_RDONLY))
    {
        // The present flags are read first and kept, both to add the new one to them and to put
        // them back unchanged at the end.
        if (_fd >= 0 && ::ioctl(_fd, FS_IOC_GETFLAGS, &_flags) == 0) {
            int flags = _flags | FS_IMMUTABLE_FL;
            // The kernel refuses this without the needed privilege or on a file system that lacks
            // the flag. Only an accepted call sets _set, so the destructor undoes only what was
            // done.
            _set = ::ioctl(_fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    // The flags go back before the descriptor is closed, since the call needs it. A folder left
    // immutable could not be removed with the test's temporary directory.
    ~ImmutableFolder()
    {
        if (_set)
            ::ioctl(_fd, FS_IOC_SETFLAGS, &_flags);
        if (_fd >= 0)
            ::close(_fd);
    }
    // False means the folder can still be changed, so a test must ask before it counts on a delete
    // to fail.
    bool isSet() const { return _set; }

private:
    int _fd;
    int _flags = 0;
    bool _set = false;
};

} // namespace

TEST_F(DevicesPageTest, FailedDeleteOrCleanUpKeepsTheEntryAndTheTotalsAndSaysWhy)
{
    start();
    QDir().mkpath(receiveFolder());
    const QString kept = receiveFolder() + QStringLiteral("/kept-1.jpg");
    writeFile(kept, pattern(2048, 5));
    writeFile(receiveFolder() + QStringLiteral("/.abc.part"), pattern(100, 6));
    // The entry's name differs from the file's, kept.jpg against kept-1.jpg, so the last check
    // below can tell which of the two is reported.
    ReceivedFile entry{QStringLiteral("1"), QStringLiteral("kept.jpg"), kept, 2048, Timestamp::now(), QStringLiteral("Peer")};
    wait(page->context()->history().clear()); // the history file is shared by this process's tests
    wait(page->context()->history().add(entry));
    ASSERT_TRUE(waitUntil([&] { return page->history()->historyModel()->rowCount() == 1; }));
    // The totals loaded at start are older than these files. Without a new count, the comparison
    // at the end would be with an empty folder.
    wait(Access::refreshUsage(*page));
    const QVariantMap totalsBefore = page->history()->storageUsageMap();

    {
        ImmutableFolder locked(receiveFolder());
        // Skipping returns from here, and the destructor of locked still runs.
        if (!locked.isSet())
            GTEST_SKIP() << "the file system here cannot make a folder immutable";
        // The failure goes two ways: the line names the file for the user, and the exception still
        // reaches the caller, which gets no totals.
        EXPECT_THROW(wait(Access::deleteFile(*page, kept)), RecoverableError);
        EXPECT_TRUE(page->status()->text().startsWith(QStringLiteral("删除失败：")));
        EXPECT_TRUE(page->status()->text().contains(kept)) << page->status()->text().toStdString();
        EXPECT_THROW(wait(Access::clearTemporary(*page)), RecoverableError);
        EXPECT_TRUE(page->status()->text().startsWith(QStringLiteral("清理临时文件失败：")));
    }
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_EQ(page->history()->historyModel()->rowCount(), 1);
    // The whole map is compared, so neither failed action may have lowered a count or a size.
    EXPECT_EQ(page->history()->storageUsageMap(), totalsBefore);

    // Once it can be deleted, the name stored on disk is the one reported.
    wait(Access::deleteFile(*page, kept));
    EXPECT_EQ(page->status()->text(), QStringLiteral("已删除 kept-1.jpg"));
}

TEST_F(DevicesPageTest, FolderPickerCancelledOrBlankChangesNothing)
{
    start();
    for (const std::optional<QString> &answer : {std::optional<QString>(), std::optional<QString>(QStringLiteral("  "))}) {
        const QStringList before = statuses;
        ui.folder = answer;
        wait(Access::chooseFolder(*page));
        // Compares all the texts and not just the latest, so one that was shown for a moment would
        // be noticed.
        EXPECT_EQ(statuses, before);
        EXPECT_FALSE(wait(ReceiveDirectoryService::instance().customDirectoryPath()).has_value());
    }
    const QString chosen = root.path() + QStringLiteral("/chosen");
    ui.folder = chosen;
    wait(Access::chooseFolder(*page));
    EXPECT_EQ(page->status()->text(), QStringLiteral("接收目录已改为 ") + chosen);
    EXPECT_EQ(page->settings()->customReceiveDirectory(), chosen);
    // The chosen folder is kept by a service shared by the whole process. Left set, it would reach
    // the tests that run after this one.
    wait(ReceiveDirectoryService::instance().clearCustomDirectoryPath());
}

TEST_F(DevicesPageTest, OfferPollNeverOverlapsAndNeverPollsAnEmptyList)
{
    // A peer that answers GET /offers only after 400 ms, counting the requests.
    QTcpServer slowPeer;
    ASSERT_TRUE(slowPeer.listen(QHostAddress::LocalHost));
    int requests = 0;
    QObject::connect(&slowPeer, &QTcpServer::newConnection, [&] {
        // One signal can stand for several waiting connections, so all of them are taken.
        while (QTcpSocket *socket = slowPeer.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                ++requests;
                // The socket is the timer's context, so no answer is attempted once the socket has
                // been deleted. The stated length of 2 is that of "[]".
                QTimer::singleShot(400, socket, [socket] {
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]");
                });
            });
        }
    });
    // A poll is due every 50 ms, eight times within one answer, so polls that did not wait for
    // each other would show at once.
    start(false, 8s, 50ms);
    // Time for about six polls, with no device to ask.
    pump(300ms);
    EXPECT_EQ(requests, 0); // no devices, no poll
    NearbyDevice peer;
    peer.deviceId = QStringLiteral("slow");
    peer.name = QStringLiteral("Slow");
    peer.host = QStringLiteral("127.0.0.1");
    peer.port = slowPeer.serverPort();
    publishDevices({peer});
    // Without the rule of one poll at a time, some 26 requests would start in this span. With it,
    // each waits for the answer 400 ms later, which leaves room for 3 and the one begun last.
    pump(1300ms);
    EXPECT_GE(requests, 2);
    EXPECT_LE(requests, 4); // one at a time: at most 1300/400 + 1
}

TEST_F(DevicesPageTest, AfterDisposeNoTimerFiresAndNoStateChanges)
{
    // Short delays, so that both the hint and the poll fall due several times within the pause
    // below.
    start(false, 100ms, 50ms);
    // Called directly, so the page object is still there to be asked once its services are gone.
    // The fixture's discovery pointer must not be used from here on.
    page->dispose();
    const QStringList before = statuses;
    EXPECT_FALSE(page->context()->hasServices()); // released once stopped
    EXPECT_EQ(page->context()->discovery(), nullptr);
    // Four times the hint's delay and eight poll intervals, so a timer that was still running
    // would have left a text.
    pump(400ms);
    EXPECT_EQ(statuses, before);
    EXPECT_EQ(page->devices()->deviceCount(), 0);
}

TEST_F(DevicesPageTest, TheStatusLineFollowsTheListsAndKeepsAnActionsTextUntilNews)
{
    ListingPeer lister;
    start(false, 2s, 1h); // polls are made by the test
    const NearbyDevice device = lister.asDevice();
    // Returns a step to run later and does nothing yet. The ids are copied into it, because the
    // parameter is gone when the step runs; the peer and the page are reached by reference.
    const auto poll = [&](const QStringList &ids) {
        return [&, ids] {
            lister.list(ids);
            wait(Access::poll(*page));
        };
    };
    const auto devices = [&](const QList<NearbyDevice> &list) { return [&, list] { publishDevices(list); }; };
    // Finds the offer as the page holds it now. The id has to be in the list, since the result is
    // used without a check for the end.
    const auto listed = [&](const QString &id) {
        const QList<PullOffer> offers = page->offers()->pullOfferList();
        return *std::find_if(offers.cbegin(), offers.cend(), [&](const PullOffer &o) { return o.id == id; });
    };
    // The offer is looked up when the step runs and not when the table is built; at that time no
    // offer has arrived.
    const auto reject = [&](const QString &id) { return [&, id] { wait(Access::reject(*page, listed(id))); }; };
    const auto accept = [&](const QString &id) { return [&, id] { wait(Access::accept(*page, listed(id))); }; };
    const auto nothing = [] {};
    // Longer than the hint's delay of 2 seconds given to start().
    const auto hintDelayPasses = [] { pump(2500ms); };

    // The steps form one story and each begins where the one before ended, so they cannot be
    // reordered or run alone. After the reject, for example, the text has to outlast two polls and
    // give way only when d arrives.
    const struct {
        const char *event;
        std::function<void()> happen;
        const char *status;
    } steps[] = {
        {"discovery started", nothing, "正在搜索附近设备"},
        {"a device is heard", devices({device}), "已发现 1 台附近设备"},
        {"the hint's delay passes with a device listed", hintDelayPasses, "已发现 1 台附近设备"},
        {"a poll brings three offers", poll({"a", "b", "c"}), "发现 3 个待接收文件，等待确认"},
        {"the same offers again", poll({"a", "b", "c"}), "发现 3 个待接收文件，等待确认"},
        {"one is withdrawn", poll({"a", "b"}), "发现 2 个待接收文件，等待确认"},
        {"the user rejects b", reject("b"), "已拒绝 b.jpg"},
        {"the publisher still lists b", poll({"a", "b"}), "已拒绝 b.jpg"},
        {"one is withdrawn while the action's text shows", poll({"a"}), "已拒绝 b.jpg"},
        {"a new offer arrives", poll({"d", "a"}), "发现 2 个待接收文件，等待确认"},
        {"the publisher lists none", poll({}), "已发现 1 台附近设备"},
        {"the device goes after the hint's delay", devices({}), "暂未发现附近设备，可手动输入对方 IP 连接"},
        {"it is heard again", devices({device}), "已发现 1 台附近设备"},
        {"an offer arrives", poll({"e"}), "发现 1 个待接收文件，等待确认"},
        {"its download fails", accept("e"), "接收失败：Offer chunk failed: 404 offer not found"},
    };
    // The window is not focused: offers seen for the first time are told by a notification.
    QStringList unseen;
    QObject::connect(page->offers(), &OffersController::offersArrivedUnseen, [&](const QList<PullOffer> &offers) {
        QStringList ids;
        for (const PullOffer &offer : offers)
            ids.append(offer.id);
        // One string for each signal, its ids joined by commas, so offers told together can be
        // told from offers told one by one.
        unseen.append(ids.join(QLatin1Char(',')));
    });
    ASSERT_TRUE(waitUntil([&] { return page->status()->hasText(); }));
    for (const auto &step : steps) {
        step.happen();
        EXPECT_EQ(page->status()->text(), QString::fromUtf8(step.status)) << "after: " << step.event;
    }
    // A line that follows the lists never showed the search or the hint with a device listed.
    EXPECT_EQ(statuses.count(QStringLiteral("暂未发现附近设备，可手动输入对方 IP 连接")), 1);
    // Each offer is announced once: the poll with d and a tells only of d, since a was in the
    // first three. Repeated lists and the rejected b add nothing.
    EXPECT_EQ(unseen, (QStringList{"a,b,c", "d", "e"}));
    // While the window is focused the line alone tells of them.
    page->offers()->setWindowActive(true);
    // The second pair of parentheses runs the step that poll() returned.
    poll({"f"})();
    EXPECT_EQ(page->status()->text(), QStringLiteral("发现 1 个待接收文件，等待确认"));
    // The new offer changed the line but gave no signal, so the record is as long as before.
    EXPECT_EQ(unseen.size(), 3);
}

TEST_F(DevicesPageTest, TenThousandOffersAreHeldToTheBoundAndAPollThatBringsTheSameChangesNoRow)
{
    ListingPeer lister;
    QStringList ids;
    for (int i = 0; i < 10000; ++i)
        ids.append(QStringLiteral("offer-%1").arg(i));
    lister.list(ids);
    // The interval of an hour leaves the polls to the test, so the requests counted below are its
    // own.
    start(false, 8s, 1h);
    publishDevices({lister.asDevice()});
    wait(Access::poll(*page));
    // The surplus is cut before it reaches the page: list, rows and the device's count all stop at
    // the same bound.
    EXPECT_EQ(page->offers()->pullOfferList().size(), HttpTransferService::kMaxOffersPerDevice);
    EXPECT_EQ(page->offers()->offerModel()->rowCount(), HttpTransferService::kMaxOffersPerDevice);
    EXPECT_EQ(page->offers()->offerCounts().value(QStringLiteral("lister")), HttpTransferService::kMaxOffersPerDevice);

    // The device is heard again (a newer last-seen time) and the next poll lists the same.
    int changes = 0;
    // One counter for every way a row can change, and for the list's and the line's own signals,
    // so a change that is undone again is seen as well.
    const auto count = [&] { ++changes; };
    OfferListModel *model = page->offers()->offerModel();
    QObject::connect(model, &QAbstractItemModel::dataChanged, count);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, count);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, count);
    QObject::connect(model, &QAbstractItemModel::rowsMoved, count);
    QObject::connect(model, &QAbstractItemModel::modelReset, count);
    QObject::connect(page->offers(), &OffersController::pullOffersChanged, count);
    QObject::connect(page->status(), &StatusLine::changed, count);
    // Lets the clock move on, so the second description of the device has a later lastSeen than
    // the first.
    pump(5ms);
    publishDevices({lister.asDevice()});
    const int listings = lister.listings;
    wait(Access::poll(*page));
    // Shows that the poll really asked the peer; otherwise a poll that was skipped would also
    // leave no changes.
    EXPECT_EQ(lister.listings, listings + 1);
    EXPECT_EQ(changes, 0);
}
