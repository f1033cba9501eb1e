/*
 * Runs UDP discovery on a free loopback port with its timers set to an hour, so that tests decide
 * when something happens: they push datagrams and clock readings into the service's private steps.
 * The result is read from the lists and diagnostics collected from its signals, from its inner
 * state, and from packets reaching fake peers on other loopback addresses. Lists from heard
 * datagrams may be held back for an interval, so a test settles before it reads them. Stopping
 * waits for pending writes of the remembered devices, so those tests stop first and load the file
 * afterwards.
 */
#include "platform/host_info.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/discovery/udp_discovery_service.h"
#include "services/security/encryption_service.h"
#include "services/security/fingerprint_service.h"
#include "support/errors.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <thread>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferlox {

// Reaches the service's private steps, so that a test can hand it a datagram or a clock
// reading and look at its state without waiting for the network or the timers.
struct UdpDiscoveryServiceTestAccess {
    // Goes round the socket, so the sender can be any address text and the work is done when the
    // call returns. The datagram still counts as received.
    static void handleDatagram(UdpDiscoveryService &service, const QByteArray &bytes, const QString &sender)
    {
        service._handleDatagram(bytes, sender);
    }
    static void removeExpired(UdpDiscoveryService &service, Timestamp now) { service._removeExpired(now); }
    // A copy, so a test can keep the state before a step and compare it with the state after.
    static DiscoveryDiagnostics diagnostics(const UdpDiscoveryService &service) { return service._diagnostics; }
    static QStringList unicastHosts(const UdpDiscoveryService &service) { return service._unicastHosts; }
    // Counts the records kept, including those the published list hides because a later one holds
    // the same address.
    static qsizetype deviceCount(const UdpDiscoveryService &service) { return qsizetype(service._devices.size()); }
    static qsizetype answerTimes(const UdpDiscoveryService &service) { return service._lastAnswerAt.size(); }
    // A publication of the device list or the diagnostics is waiting for its interval to end.
    static bool publicationWaiting(const UdpDiscoveryService &service)
    {
        return service._devicesPublication.isWaiting() || service._diagnosticsPublication.isWaiting();
    }
    static bool datagramsWaiting(const UdpDiscoveryService &service)
    {
        // Without a socket, as after a pause, nothing can be waiting. The check keeps settle from
        // touching a null pointer.
        return service._socket && service._socket->hasPendingDatagrams();
    }
    static qintptr socketDescriptor(const UdpDiscoveryService &service)
    {
        // -1 tells the tests that there is no open socket.
        return service._socket ? service._socket->socketDescriptor() : -1;
    }
    // As if every sender had last been answered one announcement interval ago.
    static void ageAnswers(UdpDiscoveryService &service)
    {
        // The loop variable is a reference, so the stored times themselves move. The start of the
        // shared window has to move with them: answers are bounded per sender and in total, and
        // ageing one alone would leave the other bound in force.
        for (auto &at : service._lastAnswerAt)
            at -= service._broadcastInterval;
        service._answerWindowStart -= service._broadcastInterval;
    }
};

} // namespace ferlox

using namespace ferlox;
using namespace std::chrono_literals;
using Access = UdpDiscoveryServiceTestAccess;

namespace {

const QString kPeerHost = QStringLiteral("127.0.0.2");
const QString kOtherHost = QStringLiteral("127.0.0.3");

// Fills in the name and the address; the other two fields stay empty, so a result that depends on
// them cannot be tested with it.
platform::Ipv4InterfaceAddress interface(const char *address)
{
    return {QStringLiteral("eth0"), QHostAddress(QString::fromLatin1(address)), {}, {}};
}

// Binding to port 0 lets the system pick a free port. The probe closes on return, which releases
// the port for the service. 0 means that no port could be bound, and SetUp refuses it.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::AnyIPv4, 0))
        return 0;
    return probe.localPort();
}

// The texts go into the JSON unescaped, so ids and names must not contain quotes or backslashes.
// The three are filled in with one call, so a percent sign in one of them is not taken as a mark
// for the next.
QByteArray announcementFrom(const QString &deviceId, const QString &name, const QString &platform = QStringLiteral("windows"))
{
    return QStringLiteral(R"({"app":"ferlox","version":1,"deviceId":"%1","name":"%2","platform":"%3","port":40446})")
        .arg(deviceId, name, platform)
        .toUtf8();
}

// An announcement with a public key (none for an empty key).
QByteArray keyedAnnouncement(const QString &deviceId, const QString &name, const QString &publicKey)
{
    QByteArray bytes = announcementFrom(deviceId, name);
    if (!publicKey.isEmpty()) {
        // Takes off the closing brace, adds the key as a last member and closes the object again.
        // An empty key leaves the member out altogether, which is not the same as sending an empty
        // one.
        bytes.chop(1);
        bytes += QStringLiteral(R"(,"publicKey":"%1"})").arg(publicKey).toUtf8();
    }
    return bytes;
}

// Runs the event loop until the condition holds, for as long as a loaded machine may need.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 30s)
{
    // The condition is asked before the deadline, so one that holds already returns true without
    // running any events. It is evaluated on the calling thread between rounds of events, so it
    // may read the service's state without a lock. The short sleep keeps an idle wait from using a
    // whole core.
    const QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// The log entries after the first `from`, without their times.
QStringList logLines(qsizetype from = 0)
{
    QStringList lines;
    const auto entries = DiagnosticLogService::instance().snapshot();
    // Cuts each line after the first "] ", which ends the time; a later "] " in the message stays.
    // Tests take the number of entries before a step and pass it as `from`, so older lines do not
    // mix in.
    for (qsizetype i = from; i < entries.size(); ++i)
        lines.append(entries[i].format().section(QStringLiteral("] "), 1));
    return lines;
}

QStringList idsOf(const QList<NearbyDevice> &devices)
{
    QStringList ids;
    for (const auto &device : devices)
        ids.append(device.deviceId);
    return ids;
}

// ---------------------------------------------------------------------------------------
// Targets

// Checks fn(address) against a table of addresses and results (nullptr: no result).
template <std::size_t N>
void expectResults(std::optional<QString> (*fn)(const QString &),
                   const std::pair<const char *, const char *> (&cases)[N])
{
    // A null expectation becomes an empty optional. The size N is deduced from the braces at the
    // call, so a table can grow without a count to keep up.
    for (const auto &[address, expected] : cases) {
        SCOPED_TRACE(address);
        const auto result = fn(QString::fromLatin1(address));
        EXPECT_EQ(result, expected ? std::optional(QString::fromLatin1(expected)) : std::nullopt);
    }
}

TEST(DiscoveryTargets, AddressesOfThePrivateRangesHaveADirectedBroadcast)
{
    expectResults(UdpDiscoveryService::_broadcastAddressFor,
                  {{"192.168.1.23", "192.168.1.255"}, {"10.1.2.3", "10.1.2.255"}, {"172.16.0.1", "172.16.0.255"},
                   {"172.31.9.9", "172.31.9.255"},    {"172.15.0.1", nullptr},     {"172.32.0.5", nullptr},
                   {"192.169.1.1", nullptr},          {"8.8.8.8", nullptr},        {"169.254.3.4", nullptr},
                   {"10.0.0", nullptr},               {"10.0.0.x", nullptr}});
}

TEST(DiscoveryTargets, EveryNetworkButLoopbackAndLinkLocalIsSwept)
{
    expectResults(UdpDiscoveryService::_classCSubnetPrefix,
                  {{"192.168.1.23", "192.168.1"}, {"8.8.4.4", "8.8.4"}, {"127.0.0.1", nullptr},
                   {"169.254.3.4", nullptr}, {"169.253.1.1", "169.253.1"}, {"1.2.3", nullptr}});
}

QStringList hostsOf(const char *prefix, std::initializer_list<int> without)
{
    QStringList hosts;
    // 0 and 255 are the network and the broadcast address of such a subnet, which leaves 254 hosts
    // less the ones named in `without`.
    for (int i = 1; i <= 254; ++i) {
        if (std::find(without.begin(), without.end(), i) == without.end())
            hosts.append(QStringLiteral("%1.%2").arg(QString::fromLatin1(prefix)).arg(i));
    }
    return hosts;
}

TEST(DiscoveryTargets, ThreeInterfaces)
{
    // The limited broadcast is expected first in all four lists, even where an interface adds no
    // target of its own.
    const QString limited = QStringLiteral("255.255.255.255");
    {
        const QList interfaces{interface("192.168.1.23")};
        EXPECT_EQ(UdpDiscoveryService::_resolveBroadcastTargets(interfaces),
                  (QStringList{limited, QStringLiteral("192.168.1.255")}));
        EXPECT_EQ(UdpDiscoveryService::_resolveScanTargets(interfaces), hostsOf("192.168.1", {23}));
    }
    {
        // Just outside the private range: no directed broadcast, yet the network is swept.
        const QList interfaces{interface("172.32.0.5")};
        EXPECT_EQ(UdpDiscoveryService::_resolveBroadcastTargets(interfaces), QStringList{limited});
        EXPECT_EQ(UdpDiscoveryService::_resolveScanTargets(interfaces), hostsOf("172.32.0", {5}));
    }
    {
        // A link-local address adds nothing to either list, so the limited broadcast is all that
        // is left.
        const QList interfaces{interface("169.254.3.4")};
        EXPECT_EQ(UdpDiscoveryService::_resolveBroadcastTargets(interfaces), QStringList{limited});
        EXPECT_TRUE(UdpDiscoveryService::_resolveScanTargets(interfaces).isEmpty());
    }
    {
        // All three, and a second address on the first network: no target twice, no own
        // address swept.
        const QList interfaces{interface("192.168.1.23"), interface("172.32.0.5"), interface("169.254.3.4"),
                               interface("192.168.1.40")};
        EXPECT_EQ(UdpDiscoveryService::_resolveBroadcastTargets(interfaces),
                  (QStringList{limited, QStringLiteral("192.168.1.255")}));
        // The two addresses on 192.168.1 share one sweep, and both are left out of it: 252 hosts
        // there and 253 on 172.32.0. The order of the interfaces is kept.
        EXPECT_EQ(UdpDiscoveryService::_resolveScanTargets(interfaces),
                  hostsOf("192.168.1", {23, 40}) + hostsOf("172.32.0", {5}));
    }
}

TEST(DiscoveryNames, DeviceNameAndAddressTexts)
{
    // An empty host name must not leave a trailing separator behind. Otherwise a middle dot, the
    // bytes C2 B7 in UTF-8, stands between the two parts.
    EXPECT_EQ(UdpDiscoveryService::_defaultDeviceName(QString()), QStringLiteral("Ferlox Linux"));
    EXPECT_EQ(UdpDiscoveryService::_defaultDeviceName(QStringLiteral("studio")),
              QString::fromUtf8("Ferlox Linux \xC2\xB7 studio"));
    EXPECT_EQ(UdpDiscoveryService().deviceName(), UdpDiscoveryService::_defaultDeviceName(platform::hostName()));

    for (const char *text : {"192.168.1.50", "0.0.0.0", "255.255.255.255"})
        EXPECT_TRUE(UdpDiscoveryService::isIpv4Text(QString::fromLatin1(text))) << text;
    // Nothing is trimmed or converted here: a leading blank, a hexadecimal part and an IPv4
    // address written as IPv6 are all refused. The manual probe accepts blanks around an address,
    // so it has to cut them off before this check.
    for (const char *text : {"", " 192.168.1.50", "192.168.1", "192.168.1.256", "192.168.1.5.6", "fe80::1",
                             "::ffff:1.2.3.4", "printer.local", "192.168.1.5/24", "0x7f.0.0.1"})
        EXPECT_FALSE(UdpDiscoveryService::isIpv4Text(QString::fromLatin1(text))) << text;
}

// ---------------------------------------------------------------------------------------
// A running service on a free port of the loopback network. Its timers are slow enough
// never to fire during a test, and it knows no interfaces. The fake peer is a plain UDP
// socket on 127.0.0.2 and the same port: what the service sends to that address reaches it.

class DiscoveryServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        port = freeUdpPort();
        ASSERT_NE(port, 0);
        // The log belongs to the whole process, so lines of an earlier test would otherwise still
        // be in it.
        DiagnosticLogService::instance().clearForTesting();
    }

    // Stopping waits for the remembered-device writes that heard datagrams started.
    void TearDown() override
    {
        // A test can end before it has made a service, hence the check. Tests that stop the
        // service themselves stop it twice, which it allows.
        if (service)
            test::wait(service->stop());
    }

    UdpDiscoveryOptions options() const
    {
        UdpDiscoveryOptions result;
        result.discoveryPort = port;
        result.broadcastInterval = 1h;
        result.scanInterval = 1h;
        result.expiryInterval = 1h;
        // With no interfaces there is no directed broadcast and no sweep, so the test machine's
        // real networks do not change what is sent. Hosts get announcements of their own only when
        // they are remembered, heard or probed.
        result.interfaces = [] { return QList<platform::Ipv4InterfaceAddress>{}; };
        result.applicationSupportDirectory = supportFolder();
        return result;
    }

    QString supportFolder() const { return folder.path() + QStringLiteral("/support"); }
    QString knownDevicesFile() const { return supportFolder() + QStringLiteral("/known_devices.json"); }

    // Apart from start, so that a test can look at a service that does not run yet or whose start
    // fails. The connections are made before the start, because the first list is published during
    // it.
    void create()
    {
        service = std::make_unique<UdpDiscoveryService>(options());
        QObject::connect(service.get(), &DiscoveryService::devicesChanged,
                         [this](const QList<NearbyDevice> &devices) { lists.append(devices); });
        QObject::connect(service.get(), &DiscoveryService::diagnosticsChanged,
                         [this](const DiscoveryDiagnostics &value) { published.append(value); });
    }

    void start()
    {
        create();
        test::wait(service->start());
    }

    QUdpSocket *bindPeer(const QString &host)
    {
        auto socket = std::make_unique<QUdpSocket>();
        if (!socket->bind(QHostAddress(host), port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
            return nullptr;
        peers.push_back(std::move(socket));
        return peers.back().get();
    }

    // The next datagram the socket gets; waits for it as long as it takes to arrive on a
    // loaded machine.
    static QByteArray nextDatagram(QUdpSocket *socket) { return nextDatagramWithin(socket, 10s); }

    // The next datagram the socket gets within the given time; a null array when none came.
    static QByteArray nextDatagramWithin(QUdpSocket *socket, std::chrono::milliseconds limit)
    {
        // A datagram that is already there may have signalled readyRead earlier, and waiting for
        // the signal again could use up the whole limit, so the queue is looked at first. The loop
        // also runs the service's own events, which lets it read and answer during the wait.
        if (!socket->hasPendingDatagrams()) {
            QEventLoop loop;
            QObject::connect(socket, &QUdpSocket::readyRead, &loop, &QEventLoop::quit);
            QTimer::singleShot(limit, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // Null and empty differ: the null array means that nothing came, and tests that count
        // answers stop on it.
        return socket->hasPendingDatagrams() ? socket->receiveDatagram().data() : QByteArray();
    }

    // The answers are compared byte for byte, so the order of the members is part of what is
    // tested. The fingerprint is computed from the same id and name the service uses, since the id
    // is known only once the service exists.
    QByteArray expectedAnnouncement() const
    {
        const QString fingerprint =
            FingerprintService::instance().createDeviceFingerprint(service->deviceId(), service->deviceName());
        return QStringLiteral(R"({"app":"ferlox","version":1,"deviceId":"%1","name":"%2","platform":"linux",)"
                              R"("port":40446,"fingerprint":"%3","publicKey":"%4"})")
            .arg(service->deviceId(), service->deviceName(), fingerprint,
                 EncryptionService::instance().publicKeyText())
            .toUtf8();
    }

    void hear(const QByteArray &bytes, const QString &from = kPeerHost)
    {
        Access::handleDatagram(*service, bytes, from);
    }

    // Lets the datagrams that arrived be read and the publications asked for go out (each
    // at the end of its interval).
    void settle() const
    {
        // Both conditions have to hold at the same moment, because reading a waiting datagram can
        // ask for a new publication. A failed assertion leaves this function alone; the calling
        // test goes on.
        ASSERT_TRUE(waitUntil([this] { return !Access::datagramsWaiting(*service) && !Access::publicationWaiting(*service); }));
    }

    // The newest published list, once the publications asked for have gone out.
    QList<NearbyDevice> settledList()
    {
        settle();
        // Empty as well when nothing has been published since a test cleared the lists, so the
        // result alone does not tell an empty list from none.
        return lists.isEmpty() ? QList<NearbyDevice>() : lists.last();
    }

    QByteArray fileBytes() const
    {
        QFile file(knownDevicesFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void writeKnownDevices(const QByteArray &bytes) const
    {
        // The service has not started yet, so the folder may not exist. The file closes when the
        // function returns, and its bytes are on disk before the service loads them.
        QDir().mkpath(supportFolder());
        QFile file(knownDevicesFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Declared first and so destroyed last: the folder is still there while the service goes away.
    QTemporaryDir folder;
    quint16 port = 0;
    std::unique_ptr<UdpDiscoveryService> service;
    std::vector<std::unique_ptr<QUdpSocket>> peers;
    // All lists in the order they were published, so tests can check how many there were and not
    // just the newest.
    QList<QList<NearbyDevice>> lists;
    QList<DiscoveryDiagnostics> published;
};

TEST_F(DiscoveryServiceTest, StartLoadsTheRememberedHostsAndAnnouncesToThem)
{
    // Four records with two usable hosts: the second equals the first once its blank is trimmed,
    // and ::1 is not IPv4. One of the two has neither a name nor a time, which brings out the
    // defaults.
    writeKnownDevices(R"([
      {"host": "127.0.0.7"},
      {"host": "127.0.0.7 "},
      {"host": "::1"},
      {"host": "127.0.0.8", "name": "Desk", "savedAt": "2025-03-08T14:05:09.123456"}
    ])");
    QUdpSocket *remembered = bindPeer(QStringLiteral("127.0.0.7"));
    ASSERT_NE(remembered, nullptr);
    start();

    ASSERT_EQ(lists.size(), 1);
    const auto &first = lists.first();
    ASSERT_EQ(first.size(), 2);
    // The list is sorted by name, and "Desk" comes before the Chinese default name. The hosts to
    // announce to keep the order of the file, so the two checks expect opposite orders.
    EXPECT_EQ(first[0].deviceId, QStringLiteral("manual-127.0.0.8"));
    EXPECT_EQ(first[0].name, QStringLiteral("Desk"));
    // The saved time has no zone and is read as local time, down to the microsecond.
    EXPECT_EQ(first[0].lastSeen, Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 123456));
    EXPECT_EQ(first[1].deviceId, QStringLiteral("manual-127.0.0.7"));
    EXPECT_EQ(first[1].name, QStringLiteral("手动设备 127.0.0.7"));
    EXPECT_EQ(first[1].platform, DevicePlatform::unknown);
    EXPECT_EQ(first[1].port, 40446);
    // A record without a time counts as last seen at the epoch instead of now, so an undated host
    // does not look fresh.
    EXPECT_EQ(first[1].lastSeen, Timestamp::fromMicrosSinceEpoch(0));
    EXPECT_FALSE(first[1].fingerprint.has_value());
    EXPECT_FALSE(first[1].publicKey.has_value());

    EXPECT_EQ(Access::unicastHosts(*service), (QStringList{QStringLiteral("127.0.0.7"), QStringLiteral("127.0.0.8")}));
    // The first cycle ends with the remembered hosts, in the order they were added.
    EXPECT_EQ(Access::diagnostics(*service).lastSentTarget, std::optional(QStringLiteral("127.0.0.8")));
    EXPECT_EQ(nextDatagram(remembered), expectedAnnouncement());
    EXPECT_TRUE(logLines().contains(QStringLiteral("INFO Discovery started port=%1 device=%2").arg(port).arg(service->deviceName())));
}

TEST_F(DiscoveryServiceTest, TheSocketSharesItsPortSendsWithTimeToLiveOneAndMayBroadcast)
{
    start();
    // The options are asked from the kernel through the descriptor, so what counts is what is in
    // force and not what was requested.
    const auto fd = static_cast<int>(Access::socketDescriptor(*service));
    ASSERT_GE(fd, 0);
    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        // A failed call gives -1, which cannot pass for an option that is set to 1.
        return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(option(SOL_SOCKET, SO_REUSEPORT), 1);
    EXPECT_EQ(option(SOL_SOCKET, SO_BROADCAST), 1);
    // A time to live of one keeps a packet on the local network, since a router drops it instead
    // of passing it on.
    EXPECT_EQ(option(IPPROTO_IP, IP_TTL), 1);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_ANY);
    EXPECT_EQ(ntohs(bound.sin_port), port);

    // A second program may listen on the same port at the same time.
    UdpDiscoveryService second(options());
    EXPECT_EQ(test::errorOf(second.start()), std::nullopt);
    // TearDown knows the fixture's service alone, so this one is stopped here before it goes out
    // of scope.
    test::wait(second.stop());
}

// Receiving paused: the socket is closed (nothing announced, nothing heard) and the list is
// kept; resumed: the socket is open again and this device announces at once.
TEST_F(DiscoveryServiceTest, PausingClosesTheSocketAndResumingAnnouncesAtOnce)
{
    // The remembered host gives the service somebody to send to, because it knows no interfaces.
    writeKnownDevices(R"([{"host": "127.0.0.7"}])");
    QUdpSocket *remembered = bindPeer(QStringLiteral("127.0.0.7"));
    ASSERT_NE(remembered, nullptr);
    start();
    EXPECT_EQ(nextDatagram(remembered), expectedAnnouncement());

    service->setAnnouncing(false);
    EXPECT_EQ(Access::socketDescriptor(*service), -1);
    // That nothing was sent can be seen only by waiting for a while; 300 ms is long on loopback,
    // where a packet arrives almost at once.
    EXPECT_EQ(nextDatagramWithin(remembered, 300ms), QByteArray());

    service->setAnnouncing(true);
    EXPECT_GE(Access::socketDescriptor(*service), 0);
    EXPECT_EQ(nextDatagram(remembered), expectedAnnouncement());
    // The remembered host outlives the pause. Without it the second announcement above would have
    // had no way to reach the peer.
    EXPECT_EQ(Access::unicastHosts(*service), QStringList{QStringLiteral("127.0.0.7")});
}

TEST_F(DiscoveryServiceTest, AnUnreadableRememberedFileDoesNotStopDiscovery)
{
    // JSON that breaks off in the middle, as after a write that was cut short.
    writeKnownDevices("[{\"host\": ");
    start();

    ASSERT_EQ(lists.size(), 1);
    EXPECT_TRUE(lists.first().isEmpty());
    // The broken file is moved aside under a new name and not overwritten, so its content can
    // still be looked at.
    EXPECT_EQ(QDir(supportFolder()).entryList({QStringLiteral("known_devices.json.corrupt-*")}).size(), 1);
    EXPECT_TRUE(logLines().first().startsWith(QStringLiteral("WARNING Known devices file unreadable")));

    // Heard devices are remembered again.
    hear(announcementFrom(QStringLiteral("peer-1"), QStringLiteral("Desk")));
    // Stopping waits for the write that the heard device asked for, so the file can be read at
    // once. It lies under the usual name again.
    test::wait(service->stop());
    EXPECT_TRUE(fileBytes().contains("\"host\": \"127.0.0.2\""));
}

TEST_F(DiscoveryServiceTest, StartFailsWithASocketErrorWhenThePortIsTaken)
{
    QUdpSocket blocker;
    // An exclusive bind: the sharing options of the service's socket do not help unless both sides
    // allow sharing.
    ASSERT_TRUE(blocker.bind(QHostAddress::AnyIPv4, port, QUdpSocket::DontShareAddress));
    create();

    bool socketError = false;
    try {
        test::wait(service->start());
    } catch (const SocketError &e) {
        socketError = true;
        EXPECT_NE(std::string(e.what()).find("Cannot bind UDP port"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(socketError);
    // A start that fails leaves no trace: no list, no diagnostics, no log line. The service then
    // counts as not running, so a probe is refused.
    EXPECT_TRUE(lists.isEmpty());
    EXPECT_TRUE(published.isEmpty());
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_EQ(test::errorOf(service->probeHost(kPeerHost)), std::optional<std::string>("Discovery service is not running"));
}

// ---------------------------------------------------------------------------------------
// Datagrams

enum class Outcome { Unreadable, Ignored, Listed };

// The name also becomes the end of the test's name, so it must be unique and made of letters and
// digits.
struct DatagramCase {
    const char *name;
    QByteArray bytes;
    Outcome outcome;
};

class DatagramTest : public DiscoveryServiceTest, public ::testing::WithParamInterface<DatagramCase> {};

TEST_P(DatagramTest, ChangesOnlyWhatItShould)
{
    QUdpSocket *peer = bindPeer(kPeerHost);
    ASSERT_NE(peer, nullptr);
    start();
    QByteArray bytes = GetParam().bytes;
    // A case cannot know the id of a service that does not exist yet, so it writes OWN-ID and the
    // real id goes in here. In cases without that text nothing changes.
    bytes.replace("OWN-ID", service->deviceId().toUtf8());

    const DiscoveryDiagnostics before = Access::diagnostics(*service);
    const qsizetype logMark = DiagnosticLogService::instance().snapshot().size();
    // Drops the list and the diagnostics that the start published, so that what is left comes from
    // this one datagram.
    lists.clear();
    published.clear();
    hear(bytes);
    settle();

    // The expectation starts from the state before and changes the named fields alone. Two changes
    // hold for all outcomes: even an unreadable packet counts as received and sets the last
    // sender.
    DiscoveryDiagnostics expected = before.copyWith({.receivedPackets = before.receivedPackets + 1,
                                                     .lastReceivedFrom = kPeerHost});
    switch (GetParam().outcome) {
    case Outcome::Unreadable:
        // Bytes that are not valid UTF-8 JSON leave an error and a log line. Readable JSON that is
        // no usable announcement, such as another program's, is passed over without either.
        expected = expected.copyWith({.lastError = QStringLiteral("收到非 Ferlox UDP 包")});
        EXPECT_EQ(logLines(logMark), QStringList{QStringLiteral("WARNING Ignored non Ferlox UDP packet from=127.0.0.2")});
        EXPECT_TRUE(lists.isEmpty());
        break;
    case Outcome::Ignored:
        EXPECT_TRUE(logLines(logMark).isEmpty());
        EXPECT_TRUE(lists.isEmpty());
        break;
    case Outcome::Listed:
        // A listed device is answered at once, which shows as one more packet sent and a new last
        // target. That answer is also read from the peer's socket further down.
        expected = expected.copyWith({.sentPackets = before.sentPackets + 1, .lastSentTarget = kPeerHost});
        EXPECT_EQ(logLines(logMark), QStringList{QStringLiteral("INFO Peer discovered name=Desk host=127.0.0.2 platform=windows")});
        ASSERT_EQ(lists.size(), 1);
        ASSERT_EQ(lists[0].size(), 1);
        EXPECT_EQ(lists[0][0].deviceId, QStringLiteral("peer-1"));
        EXPECT_EQ(lists[0][0].host, kPeerHost);
        EXPECT_EQ(Access::unicastHosts(*service), QStringList{kPeerHost});
        EXPECT_EQ(nextDatagram(peer), expectedAnnouncement());
        break;
    }
    // Compares the whole record, so a change in a field the case does not expect fails too.
    EXPECT_EQ(Access::diagnostics(*service), expected);
    ASSERT_FALSE(published.isEmpty());
    EXPECT_EQ(published.last(), expected);
    // A datagram that is not accepted must not add its sender to the hosts this device announces
    // to.
    if (GetParam().outcome != Outcome::Listed)
        EXPECT_TRUE(Access::unicastHosts(*service).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, DatagramTest,
    ::testing::Values(
        DatagramCase{"NotUtf8", "\xff\xfe\x01", Outcome::Unreadable},
        DatagramCase{"InvalidUtf8InAString", "{\"app\":\"fer\xc3\x28lox\"}", Outcome::Unreadable},
        DatagramCase{"NotJson", "hello", Outcome::Unreadable},
        DatagramCase{"Empty", "", Outcome::Unreadable},
        DatagramCase{"JsonButNotAnObject", "[1,2]", Outcome::Ignored},
        DatagramCase{"AnotherApp", R"({"app":"other","version":1,"deviceId":"peer-1"})", Outcome::Ignored},
        DatagramCase{"NoApp", R"({"version":1,"deviceId":"peer-1"})", Outcome::Ignored},
        DatagramCase{"Version2", R"({"app":"ferlox","version":2,"deviceId":"peer-1"})", Outcome::Ignored},
        DatagramCase{"VersionAsText", R"({"app":"ferlox","version":"1","deviceId":"peer-1"})", Outcome::Ignored},
        DatagramCase{"OwnId", R"({"app":"ferlox","version":1,"deviceId":"OWN-ID","name":"Me"})", Outcome::Ignored},
        DatagramCase{"MissingDeviceId", R"({"app":"ferlox","version":1,"name":"Desk"})", Outcome::Ignored},
        DatagramCase{"NullDeviceId", R"({"app":"ferlox","version":1,"deviceId":null})", Outcome::Ignored},
        DatagramCase{"NameAsNumber", R"({"app":"ferlox","version":1,"deviceId":"peer-1","name":5})", Outcome::Ignored},
        DatagramCase{"HandAddedId", R"({"app":"ferlox","version":1,"deviceId":"manual-127.0.0.9","name":"Desk"})", Outcome::Ignored},
        DatagramCase{"OverlongId", QByteArray(R"({"app":"ferlox","version":1,"deviceId":")") + QByteArray(129, 'x') + "\"}",
                     Outcome::Ignored},
        DatagramCase{"OverlongPublicKey",
                     QByteArray(R"({"app":"ferlox","version":1,"deviceId":"peer-1","publicKey":")") + QByteArray(129, 'A') + "\"}",
                     Outcome::Ignored},
        DatagramCase{"PortAsFraction", R"({"app":"ferlox","version":1,"deviceId":"peer-1","port":40446.0})", Outcome::Ignored},
        DatagramCase{"Valid", R"({"app":"ferlox","version":1,"deviceId":"peer-1","name":"Desk","platform":"windows","port":40446})",
                     Outcome::Listed}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DiscoveryServiceTest, AnswersANewDeviceAtOnceAndAKnownOneOncePerInterval)
{
    QUdpSocket *peer = bindPeer(kPeerHost);
    ASSERT_NE(peer, nullptr);
    start();
    // Reads the counter anew on each call. The checks are relative to the start, which already
    // sends its own announcements.
    const auto sent = [this] { return Access::diagnostics(*service).sentPackets; };
    const qint64 atStart = sent();

    hear(announcementFrom(QStringLiteral("peer-1"), QStringLiteral("Desk")));
    EXPECT_EQ(sent(), atStart + 1) << "a new device is answered";
    hear(announcementFrom(QStringLiteral("peer-1"), QStringLiteral("Desk")));
    hear(announcementFrom(QStringLiteral("peer-1"), QStringLiteral("Desk")));
    EXPECT_EQ(sent(), atStart + 1) << "a known device is not answered again within the interval";
    hear(announcementFrom(QStringLiteral("peer-2"), QStringLiteral("Desk restarted")));
    EXPECT_EQ(sent(), atStart + 2) << "a new identifier at the same address is answered";
    hear(announcementFrom(QStringLiteral("peer-3"), QStringLiteral("Laptop")), kOtherHost);
    EXPECT_EQ(sent(), atStart + 3) << "the bound is per sender address";

    // Moves the stored times back by one interval, so an hour passes here without waiting. The
    // known device is then due for an answer again.
    Access::ageAnswers(*service);
    hear(announcementFrom(QStringLiteral("peer-1"), QStringLiteral("Desk")));
    EXPECT_EQ(sent(), atStart + 4) << "after an interval a known device is answered again";

    // Exactly the answers to 127.0.0.2 arrived there, each the announcement.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(nextDatagram(peer), expectedAnnouncement());
}

// Invented ids from one address (real datagrams on loopback): the flooding address gets a
// few answers, not one per id, and a genuine new device elsewhere is still answered at once.
TEST_F(DiscoveryServiceTest, AFloodOfNewIdsFromOneAddressGetsABoundedNumberOfAnswers)
{
    // Real sockets on two addresses, so the flood also goes through the service's reading from its
    // socket and the answers can be counted where they arrive.
    QUdpSocket *flooder = bindPeer(kPeerHost);
    QUdpSocket *genuine = bindPeer(kOtherHost);
    ASSERT_NE(flooder, nullptr);
    ASSERT_NE(genuine, nullptr);
    start();
    // Datagrams that are already waiting are read first, so they do not count towards the first
    // batch.
    settle();
    const qint64 receivedBefore = Access::diagnostics(*service).receivedPackets;
    // In batches the receive buffer holds, each read before the next is sent.
    constexpr int kFlood = 1000;
    constexpr int kBatch = 50;
    // The inner loop moves the counter on, so the outer one has no step of its own. It numbers the
    // ids as well, which makes each of the 1000 a new device.
    for (int sentIds = 0; sentIds < kFlood;) {
        for (int i = 0; i < kBatch; ++i, ++sentIds)
            flooder->writeDatagram(announcementFrom(QStringLiteral("invented-%1").arg(sentIds), QStringLiteral("Flood")),
                                   QHostAddress::LocalHost, port);
        // Waits for at least this many, since other datagrams may reach the port too. Sending all
        // 1000 in one go could overflow the receive buffer, and the wait would then never be met.
        ASSERT_TRUE(waitUntil([&] { return Access::diagnostics(*service).receivedPackets >= receivedBefore + sentIds; }))
            << "read " << Access::diagnostics(*service).receivedPackets - receivedBefore << " of " << sentIds;
    }

    genuine->writeDatagram(announcementFrom(QStringLiteral("genuine"), QStringLiteral("Laptop")), QHostAddress::LocalHost, port);
    EXPECT_EQ(nextDatagram(genuine), expectedAnnouncement()) << "a genuine new device is answered";

    int answers = 0;
    // Empties the socket until nothing has come for 500 ms. Each answer ends the wait early, so
    // the full time is spent once.
    while (!nextDatagramWithin(flooder, 500ms).isNull())
        ++answers;
    EXPECT_GE(answers, 1) << "the first new id is answered at once";
    EXPECT_LE(answers, UdpDiscoveryService::kMaxNewDeviceAnswersPerSender);
}

// Invented ids from as many (spoofed) addresses: all answers in one interval stay bounded.
TEST_F(DiscoveryServiceTest, NewIdsFromManyAddressesGetABoundedNumberOfAnswersPerInterval)
{
    start();
    const auto sent = [this] { return Access::diagnostics(*service).sentPackets; };
    const qint64 atStart = sent();
    const auto floodFromManyAddresses = [&](const QString &tag) {
        for (int i = 0; i < 1000; ++i)
            hear(announcementFrom(tag + QString::number(i), QStringLiteral("Spoofed")),
                 QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1));
    };
    floodFromManyAddresses(QStringLiteral("spoofed-"));
    // Checked for equality: the service uses the whole allowance and then stops, instead of going
    // quiet earlier.
    EXPECT_EQ(sent(), atStart + UdpDiscoveryService::kMaxAnswersPerInterval);

    Access::ageAnswers(*service);
    // The same addresses with new ids. Their answer times and the shared window were both aged, so
    // a full allowance is there again.
    floodFromManyAddresses(QStringLiteral("later-"));
    EXPECT_EQ(sent(), atStart + 2 * UdpDiscoveryService::kMaxAnswersPerInterval) << "the next interval answers again";
}

TEST_F(DiscoveryServiceTest, HeardDevicesAreRememberedNewestFirst)
{
    start();
    hear(announcementFrom(QStringLiteral("peer-1"), QStringLiteral("Desk")));
    hear(announcementFrom(QStringLiteral("peer-2"), QStringLiteral("Laptop")), kOtherHost);
    test::wait(service->stop()); // waits for the writes already asked for

    // Reads the folder back through the store, so the check covers what really reached the disk
    // and not what the service holds in memory.
    const auto records = test::wait(KnownDeviceStore::forDirectory(supportFolder())->load());
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].host, kOtherHost);
    EXPECT_EQ(records[0].name, QStringLiteral("Laptop"));
    EXPECT_EQ(records[1].host, kPeerHost);
    EXPECT_EQ(records[1].name, QStringLiteral("Desk"));
}

// ---------------------------------------------------------------------------------------
// The published list

TEST_F(DiscoveryServiceTest, OneEntryPerHostTheLastHeardSortedByCodeUnits)
{
    start();
    // Two ids from one address: the later one takes its place in the list.
    hear(announcementFrom(QStringLiteral("first"), QStringLiteral("b")));
    hear(announcementFrom(QStringLiteral("second"), QStringLiteral("c")));
    EXPECT_EQ(idsOf(settledList()), QStringList{QStringLiteral("second")});

    // Names chosen to tell code units from a language's order. By code unit B (42) and F (46) come
    // before a (61) and c (63), and Ä (C4) comes last, while a dictionary order would put Ä beside
    // a.
    const std::pair<const char *, const char *> others[] = {
        {"127.0.0.10", "B"}, {"127.0.0.11", "\xC3\x84"}, {"127.0.0.12", "a"}, {"127.0.0.13", "Ferlox"}};
    for (const auto &[host, name] : others)
        hear(announcementFrom(QString::fromLatin1(host), QString::fromUtf8(name)), QString::fromLatin1(host));
    QStringList names;
    for (const auto &device : settledList())
        names.append(device.name);
    EXPECT_EQ(names, (QStringList{QStringLiteral("B"), QStringLiteral("Ferlox"), QStringLiteral("a"),
                                  QStringLiteral("c"), QString::fromUtf8("\xC3\x84")}));
}

TEST_F(DiscoveryServiceTest, AHeardDeviceHidesTheHandAddedEntryUntilItExpires)
{
    QUdpSocket *peer = bindPeer(kPeerHost);
    ASSERT_NE(peer, nullptr);
    start();
    test::wait(service->probeHost(kPeerHost));
    // Read without settling: a probe publishes its list before it finishes and does not wait for
    // the interval.
    EXPECT_EQ(idsOf(lists.last()), QStringList{QStringLiteral("manual-127.0.0.2")}) << "a probe shows at once";

    hear(announcementFrom(QStringLiteral("peer-1"), QStringLiteral("Desk")));
    ASSERT_EQ(idsOf(settledList()), QStringList{QStringLiteral("peer-1")});
    // Ages are counted from the time the device was heard, so the checks at the limit do not
    // depend on how fast the test runs.
    const Timestamp heardAt = lists.last().first().lastSeen;

    Access::removeExpired(*service, heardAt.addMicros(300'000'000));
    EXPECT_EQ(idsOf(settledList()), QStringList{QStringLiteral("peer-1")}) << "exactly 300 s old stays";
    // Once the heard device has gone, the entry added by hand shows again. It was hidden and not
    // removed.
    Access::removeExpired(*service, heardAt.addMicros(301'000'000));
    EXPECT_EQ(idsOf(settledList()), QStringList{QStringLiteral("manual-127.0.0.2")});
    // Ten years on, the entry added by hand is still there.
    Access::removeExpired(*service, heardAt.addMicros(3650LL * 24 * 3600 * 1'000'000));
    EXPECT_EQ(idsOf(settledList()), QStringList{QStringLiteral("manual-127.0.0.2")}) << "hand-added never expire";
}

TEST_F(DiscoveryServiceTest, ARestartedPeerShowsItsNewRecord)
{
    start();
    test::wait(service->probeHost(kPeerHost));
    // Every start of a program has a new id; the address stays. The old run's record stays
    // until it expires, silent, and must not stand for the running program.
    hear(announcementFrom(QStringLiteral("run-1"), QStringLiteral("Desk")));
    EXPECT_EQ(idsOf(settledList()), QStringList{QStringLiteral("run-1")});
    hear(announcementFrom(QStringLiteral("run-2"), QStringLiteral("Desk")));
    EXPECT_EQ(idsOf(settledList()), QStringList{QStringLiteral("run-2")});
    hear(announcementFrom(QStringLiteral("run-2"), QStringLiteral("Desk")));
    EXPECT_EQ(idsOf(settledList()), QStringList{QStringLiteral("run-2")});
    // One entry is shown for the address, while three records are kept. The list picks the last
    // heard one, and the older ones leave by expiry.
    EXPECT_EQ(Access::deviceCount(*service), 3) << "the hand-added entry and both runs are kept";
}

// A device announces an id that is already listed, from another address.
TEST_F(DiscoveryServiceTest, AKnownIdFromAnotherAddressMovesTheDeviceOnlyWithItsPublicKey)
{
    // 43 characters and a padding sign are the Base64 length of 32 bytes, so the made-up keys have
    // the shape of real ones.
    const QString key = QString(43, QLatin1Char('K')) + QLatin1Char('=');
    const QString otherKey = QString(43, QLatin1Char('Z')) + QLatin1Char('=');
    struct Case {
        const char *what;
        QString firstKey;
        QString secondKey;
        bool moves;
    };
    // Two missing keys do not count as equal. Without a key nobody can tell a moved device from
    // another one that uses its id, so the device stays where it was.
    const Case cases[] = {
        {"same key: the device moved (a new address lease)", key, key, true},
        {"another key", key, otherKey, false},
        {"no key", key, QString(), false},
        {"neither has a key", QString(), QString(), false},
    };
    start();
    // The cases share one running service, so each gets an id and two addresses of its own and
    // sees nothing of the earlier ones.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const QString id = QStringLiteral("peer-%1").arg(n);
        const QString home = QStringLiteral("127.0.2.%1").arg(n);
        const QString other = QStringLiteral("127.0.3.%1").arg(n);
        // Matches by prefix, because a device with a disputed id is listed under that id with its
        // address added.
        const auto shown = [&] {
            QList<NearbyDevice> mine;
            for (const NearbyDevice &device : settledList()) {
                if (device.deviceId.startsWith(id))
                    mine.append(device);
            }
            return mine;
        };

        hear(keyedAnnouncement(id, QStringLiteral("Desk"), c.firstKey), home);
        hear(keyedAnnouncement(id, QStringLiteral("Other"), c.secondKey), other);
        // The device at its first address goes on announcing; so does the other one.
        hear(keyedAnnouncement(id, QStringLiteral("Desk"), c.firstKey), home);
        // The two addresses speak in turn, twice, so the result must be stable and not hold for
        // the first clash alone. With equal keys the device follows each announcement and ends
        // where the last one came from.
        hear(keyedAnnouncement(id, QStringLiteral("Other"), c.secondKey), other);
        const QList<NearbyDevice> devices = shown();
        if (c.moves) {
            // The last announcement came from the new address.
            ASSERT_EQ(devices.size(), 1);
            EXPECT_EQ(devices[0].deviceId, id);
            EXPECT_EQ(devices[0].host, other);
            continue;
        }
        ASSERT_EQ(devices.size(), 2);
        const auto byHost = [&](const QString &host) {
            return *std::find_if(devices.begin(), devices.end(), [&](const NearbyDevice &d) { return d.host == host; });
        };
        const NearbyDevice first = byHost(home);
        const NearbyDevice second = byHost(other);
        EXPECT_EQ(first.deviceId, id) << "the known device keeps its card";
        EXPECT_EQ(first.name, QStringLiteral("Desk"));
        EXPECT_EQ(first.publicKeyText(), c.firstKey);
        EXPECT_EQ(second.deviceId, id + QLatin1Char('@') + other) << "the other one has a card of its own";
        EXPECT_EQ(second.name, QStringLiteral("Other"));
        EXPECT_EQ(second.publicKeyText(), c.secondKey);
    }
}

// ---------------------------------------------------------------------------------------
// Under load

TEST_F(DiscoveryServiceTest, ManyDatagramsMakeFewPublicationsWithTheLastState)
{
    start();
    settle();
    // Diagnostics: 500 datagrams in one go (unreadable ones: nothing is answered).
    published.clear();
    const qint64 receivedBefore = Access::diagnostics(*service).receivedPackets;
    const qsizetype logMark = DiagnosticLogService::instance().snapshot().size();
    // The loop runs no events, so no interval can end inside it: all 500 fall between one
    // publication at once and the one that follows.
    for (int i = 0; i < 500; ++i)
        hear(QByteArrayLiteral("hello"));
    settle();
    EXPECT_LE(published.size(), 2) << "one at once at most, then one for the rest";
    ASSERT_FALSE(published.isEmpty());
    // Fewer publications must not mean lost counts: the last one holds all 500.
    EXPECT_EQ(published.last().receivedPackets, receivedBefore + 500);
    EXPECT_EQ(logLines(logMark).size(), UdpDiscoveryService::kMaxIgnoredPacketLogsPerInterval) << "the log is not flooded";

    // The list: one device renamed 300 times and 200 devices of their own, in one go.
    lists.clear();
    for (int i = 0; i < 300; ++i)
        hear(announcementFrom(QStringLiteral("renamed"), QStringLiteral("Name %1").arg(i)));
    for (int i = 0; i < 200; ++i)
        hear(announcementFrom(QStringLiteral("many-%1").arg(i), QStringLiteral("Many")), QStringLiteral("127.0.1.%1").arg(i + 1));
    // A copy of the list. The iterator found in it below stays valid while further lists are
    // added.
    const QList<NearbyDevice> last = settledList();
    EXPECT_LE(lists.size(), 2) << "one at once at most, then one for the rest";
    // The 200 devices and the renamed one, which is a single entry despite its 300 names.
    ASSERT_EQ(last.size(), 201);
    const auto renamed = std::find_if(last.begin(), last.end(), [](const NearbyDevice &d) { return d.deviceId == QStringLiteral("renamed"); });
    ASSERT_NE(renamed, last.end());
    EXPECT_EQ(renamed->name, QStringLiteral("Name 299"));
    EXPECT_EQ(logLines(logMark).filter(QStringLiteral("Peer discovered")).size(), 201) << "one line per device, not per announcement";
    // The answers to the new devices come back to the service's own port on loopback.
    EXPECT_EQ(published.last(), Access::diagnostics(*service));

    // Nothing the cards show changed: no list. A device heard again is: it was seen later.
    const qsizetype publications = lists.size();
    // Neither step changes a card: nothing is old enough to expire, and the datagram belongs to
    // another app although it names a listed id.
    Access::removeExpired(*service, Timestamp::now());
    hear(R"({"app":"other","version":1,"deviceId":"renamed"})");
    settle();
    EXPECT_EQ(lists.size(), publications);
    hear(announcementFrom(QStringLiteral("renamed"), QStringLiteral("Name 299")));
    settle();
    // The name is the same as before, yet a list goes out because the time last seen is newer.
    ASSERT_EQ(lists.size(), publications + 1);
    const auto again = std::find_if(lists.last().begin(), lists.last().end(),
                                    [](const NearbyDevice &d) { return d.deviceId == QStringLiteral("renamed"); });
    EXPECT_GT(again->lastSeen.microsSinceEpoch(), renamed->lastSeen.microsSinceEpoch());
}

// Sends announcements of invented devices from one address to the port for the given time,
// as fast as the loopback takes them.
void flood(const char *from, quint16 port, std::chrono::milliseconds duration)
{
    // Plain system sockets, because this runs on a thread of its own without an event loop.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port is left at zero, so the system picks one; only the source address matters here.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    ::bind(fd, reinterpret_cast<const sockaddr *>(&source), sizeof source);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char bytes[256];
    const auto end = std::chrono::steady_clock::now() + duration;
    // The counter goes into the id and the name, so all the devices sent are new. Whether a
    // datagram got through is not checked, since losses are part of a flood.
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        // The text with two full-length numbers stays well below 256 characters, so the returned
        // size is the length really written.
        const int size = std::snprintf(bytes, sizeof bytes,
                                       R"({"app":"ferlox","version":1,"deviceId":"flood-%d","name":"Flood %d","port":40446})", i, i);
        ::sendto(fd, bytes, static_cast<std::size_t>(size), 0, reinterpret_cast<const sockaddr *>(&target), sizeof target);
    }
    ::close(fd);
}

TEST_F(DiscoveryServiceTest, AfterAFloodANewDeviceStillAppears)
{
    start();
    // The flood arrives while the service reads: more than it can take, for seconds.
    std::atomic<bool> flooding = true;
    std::thread flooder([this, &flooding] {
        flood("127.0.0.2", port, 3s);
        flooding = false;
    });
    // The service reads on this thread, inside the wait, while the other thread sends. The flood
    // ends by itself after 3 s; the far longer limit is for a loaded machine.
    const bool flooded = waitUntil([&] { return !flooding.load(); }, 120s);
    // Joined before the assertion, because a failed assertion returns from the test, and
    // destroying a thread that has not been joined ends the whole process.
    flooder.join();
    ASSERT_TRUE(flooded);
    EXPECT_GT(Access::diagnostics(*service).receivedPackets, 0);

    // A device that starts now announces itself (a live one does so every few seconds).
    QUdpSocket late;
    ASSERT_TRUE(late.bind(QHostAddress(kOtherHost), 0));
    // Not valid until it is first started, so the first round announces at once and later ones
    // every 300 ms. Repeating matters: the buffer may still be full of the flood and drop one.
    QElapsedTimer sinceAnnounced;
    const bool appeared = waitUntil([&] {
        if (!sinceAnnounced.isValid() || sinceAnnounced.hasExpired(300)) {
            late.writeDatagram(announcementFrom(QStringLiteral("late"), QStringLiteral("Late")), QHostAddress::LocalHost, port);
            sinceAnnounced.start();
        }
        return !lists.isEmpty() && idsOf(lists.last()).contains(QStringLiteral("late"));
    });
    EXPECT_TRUE(appeared) << "received " << Access::diagnostics(*service).receivedPackets << " datagrams";
}

// ---------------------------------------------------------------------------------------
// Manual probe

TEST_F(DiscoveryServiceTest, ProbeAddsRemembersAndAnnouncesToTheTrimmedAddress)
{
    QUdpSocket *peer = bindPeer(kPeerHost);
    ASSERT_NE(peer, nullptr);
    start();
    const qsizetype logMark = DiagnosticLogService::instance().snapshot().size();
    lists.clear();

    // The blank and the tab are cut off before the check, and every place below has to hold the
    // bare address.
    test::wait(service->probeHost(QStringLiteral(" 127.0.0.2\t")));

    ASSERT_EQ(lists.size(), 1);
    ASSERT_EQ(lists[0].size(), 1);
    const NearbyDevice &entry = lists[0][0];
    EXPECT_EQ(entry.deviceId, QStringLiteral("manual-127.0.0.2"));
    EXPECT_EQ(entry.name, QStringLiteral("手动设备 127.0.0.2"));
    EXPECT_EQ(entry.host, kPeerHost);
    EXPECT_EQ(entry.port, 40446);
    EXPECT_EQ(logLines(logMark), QStringList{QStringLiteral("INFO Manual probe requested host=127.0.0.2")});
    EXPECT_EQ(Access::unicastHosts(*service), QStringList{kPeerHost});

    // Loaded without stopping the service: a probe finishes only once its record is written,
    // unlike a heard device.
    const auto records = test::wait(KnownDeviceStore::forDirectory(supportFolder())->load());
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records[0].host, kPeerHost);
    EXPECT_EQ(records[0].name, QStringLiteral("手动设备 127.0.0.2"));
    // Entry and record carry the same time, so the list after a restart shows the same time as
    // now.
    EXPECT_EQ(records[0].savedAt, entry.lastSeen);

    EXPECT_EQ(nextDatagram(peer), expectedAnnouncement());
    // One announcement goes to the new host, not a second one because it has also joined the
    // remembered hosts.
    EXPECT_FALSE(peer->hasPendingDatagrams());
}

TEST_F(DiscoveryServiceTest, ProbeReplacesARememberedName)
{
    writeKnownDevices(R"([{"host": "127.0.0.3", "name": "Desk", "savedAt": "2025-03-08T14:05:09.000"}])");
    start();
    EXPECT_EQ(lists.last().first().name, QStringLiteral("Desk"));

    test::wait(service->probeHost(kOtherHost));
    ASSERT_EQ(lists.last().size(), 1);
    // The probe writes its default name over the saved one, in the list and in the file. The
    // record is replaced and not added, since hosts are unique.
    EXPECT_EQ(lists.last().first().name, QStringLiteral("手动设备 127.0.0.3"));
    const auto records = test::wait(KnownDeviceStore::forDirectory(supportFolder())->load());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].name, QStringLiteral("手动设备 127.0.0.3"));
}

TEST_F(DiscoveryServiceTest, RemovingAHandAddedDeviceForgetsItsEntryHostAndRecord)
{
    writeKnownDevices(R"([{"host": "127.0.0.3", "name": "Desk", "savedAt": "2025-03-08T14:05:09.000"}])");
    start();
    test::wait(service->probeHost(kPeerHost));
    // One entry comes from the file and one from the probe, so removal is tried with both kinds
    // present.
    ASSERT_EQ(lists.last().size(), 2);

    // Only "manual-" ids are removed: a heard device's id or an unknown one changes nothing.
    const struct {
        // The steps build on each other, so their order matters. The first two must leave both
        // hosts; the third takes away one and leaves the one that came from the file.
        QString id;
        QStringList hostsLeft;
    } cases[] = {
        {QStringLiteral("6f1c-heard-id"), {kPeerHost, kOtherHost}},
        {QStringLiteral("manual-10.9.9.9"), {kPeerHost, kOtherHost}},
        {QStringLiteral("manual-127.0.0.2"), {kOtherHost}},
    };
    for (const auto &c : cases) {
        test::wait(service->removeManualDevice(c.id));
        QStringList listed;
        for (const NearbyDevice &device : lists.last())
            listed.append(device.host);
        // The list, the hosts to announce to and the file each have an order of their own, so all
        // three are sorted before they are compared with the same expectation.
        listed.sort();
        EXPECT_EQ(listed, c.hostsLeft) << c.id.toStdString();
        QStringList announced = Access::unicastHosts(*service);
        announced.sort();
        EXPECT_EQ(announced, c.hostsLeft) << c.id.toStdString();
        QStringList remembered;
        for (const auto &record : test::wait(KnownDeviceStore::forDirectory(supportFolder())->load()))
            remembered.append(record.host);
        remembered.sort();
        EXPECT_EQ(remembered, c.hostsLeft) << c.id.toStdString();
    }
}

TEST_F(DiscoveryServiceTest, ProbeOfSomethingElseThanAnIpv4AddressChangesNothing)
{
    start();
    const qsizetype logMark = DiagnosticLogService::instance().snapshot().size();
    lists.clear();
    // Nearly valid texts: a number too high, one too few or too many, a prefix length, a port.
    // Blanks alone are trimmed to nothing and refused like the empty text.
    for (const char *text : {"fe80::1", "printer.local", "", "   ", "127.0.0", "127.0.0.256", "127.0.0.1.5",
                             "127.0.0.1/8", "127.0.0.1:40445"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(test::errorOf(service->probeHost(QString::fromLatin1(text))),
                  std::optional<std::string>("请输入有效的 IPv4 地址"));
    }
    // A refusal comes before all effects, so there is no list, log line, host or record. That the
    // file is missing also shows that a start without one does not create it.
    EXPECT_TRUE(lists.isEmpty());
    EXPECT_TRUE(logLines(logMark).isEmpty());
    EXPECT_TRUE(Access::unicastHosts(*service).isEmpty());
    EXPECT_FALSE(QFile::exists(knownDevicesFile()));
}

TEST_F(DiscoveryServiceTest, ProbeBeforeStartOrAfterStopFails)
{
    create();
    // The address is a valid one, so the error can come only from the service not running. Before
    // the start and after the stop it is the same.
    EXPECT_EQ(test::errorOf(service->probeHost(kPeerHost)), std::optional<std::string>("Discovery service is not running"));
    test::wait(service->start());
    test::wait(service->stop());
    EXPECT_EQ(test::errorOf(service->probeHost(kPeerHost)), std::optional<std::string>("Discovery service is not running"));
}

// ---------------------------------------------------------------------------------------
// Stop

TEST_F(DiscoveryServiceTest, StopClosesBothStreams)
{
    start();
    int devicesClosed = 0;
    int diagnosticsClosed = 0;
    QObject::connect(service.get(), &DiscoveryService::devicesClosed, [&] { ++devicesClosed; });
    QObject::connect(service.get(), &DiscoveryService::diagnosticsClosed, [&] { ++diagnosticsClosed; });
    const qsizetype logMark = DiagnosticLogService::instance().snapshot().size();

    test::wait(service->stop());
    // The second stop must do nothing more: both closing signals and the log line are expected
    // once.
    test::wait(service->stop());

    EXPECT_EQ(devicesClosed, 1);
    EXPECT_EQ(diagnosticsClosed, 1);
    EXPECT_EQ(logLines(logMark), QStringList{QStringLiteral("INFO Discovery stopped")});
    lists.clear();
    published.clear();
    // A late run of the expiry after the stop publishes nothing, so listeners hear nothing once
    // the streams are closed.
    Access::removeExpired(*service, Timestamp::now());
    EXPECT_TRUE(lists.isEmpty());
    EXPECT_TRUE(published.isEmpty());
}

} // namespace

// ---------------------------------------------------------------------------------------
// A peer that invents identifiers and addresses

namespace {

// Counts the times a file of the folder is replaced or written.
class FileWrites {
public:
    // The descriptor does not block, so reading an empty queue fails at once and ends the loop
    // that counts.
    explicit FileWrites(const QString &folder) : _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // A watch can be set only on a folder that exists. Both events are needed: one reports a
        // file moved into place, the other a file written directly and closed.
        QDir().mkpath(folder);
        ::inotify_add_watch(_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~FileWrites() { ::close(_fd); }

    // Returns the total since the watch began, not the number since the last call. Each call
    // empties the queue and counts the given name alone; events of other files are dropped on the
    // way, so one object serves one name.
    int of(const QString &name)
    {
        // The events are read in place through a cast, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t got;
        while ((got = ::read(_fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && QString::fromUtf8(event->name) == name)
                    ++_counts[name];
                // The events differ in length: a fixed header and then `len` bytes for the name
                // with its padding. The step has to include both, or the next event would be read
                // from the middle of this one.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return _counts.value(name);
    }

private:
    int _fd;
    QHash<QString, int> _counts;
};

// Global, because a Qt message handler is a plain function and can carry no state of its own.
QStringList g_warnings;

// While it is installed, messages of the other kinds are dropped and warnings are kept instead of
// printed.
void keepWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        g_warnings.append(message);
}

// Runs events for the whole time, so that the service's own short intervals can end and publish or
// write.
void spin(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST_F(DiscoveryServiceTest, AFloodOfInventedDevicesKeepsStateAndFileWritesBounded)
{
    start();
    // Watching begins after the start, so anything written before that is not counted.
    FileWrites writes(supportFolder());
    g_warnings.clear();
    // The old handler is put back after the stop, so warnings from the stopping itself are kept
    // too.
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    const auto started = std::chrono::steady_clock::now();
    // Thousands of identifiers from one address, then from thousands of addresses, over a
    // few seconds.
    constexpr int kFromOneAddress = 6000;
    constexpr int kFromManyAddresses = 3000;
    for (int i = 0; i < kFromOneAddress + kFromManyAddresses; ++i) {
        const QString host = i < kFromOneAddress ? kPeerHost : QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1);
        hear(announcementFrom(QStringLiteral("fake-%1").arg(i), QStringLiteral("Fake %1").arg(i)), host);
        // The pauses, 30 of them at 100 ms, let timers run during the flood. Without them
        // everything would fall into one interval and the bound on writes would show little.
        if (i % 300 == 0) {
            spin(100ms);
            // Keeps the newest list, so the memory of the test does not grow with the number of
            // lists. The start has published one, so there is a last element even on the first
            // round.
            lists.erase(lists.begin(), lists.end() - 1); // only the newest list matters here
        }
    }
    // The address of number 8999: 8999 / 250 is 35 and the remainder 249 plus one is 250, which
    // makes 127.1.35.250.
    const QString lastHost = QStringLiteral("127.1.%1.%2").arg((kFromOneAddress + kFromManyAddresses - 1) / 250)
                                 .arg((kFromOneAddress + kFromManyAddresses - 1) % 250 + 1);
    EXPECT_LE(Access::deviceCount(*service), UdpDiscoveryService::kMaxHeardDevices);
    EXPECT_LE(Access::unicastHosts(*service).size(), UdpDiscoveryService::kMaxUnicastHosts);
    EXPECT_LE(Access::answerTimes(*service), UdpDiscoveryService::kMaxAnswerTimes);
    // Holding a bound must not shut out newcomers: the host and the device heard last have to be
    // there, at the cost of others.
    EXPECT_TRUE(Access::unicastHosts(*service).contains(lastHost)) << "the newest host was pushed out";
    EXPECT_TRUE(idsOf(settledList()).contains(QStringLiteral("fake-%1").arg(kFromOneAddress + kFromManyAddresses - 1)));

    test::wait(service->stop());
    qInstallMessageHandler(previous);
    // Measured from before the flood until after the stop, so all the writes counted fall inside
    // it.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    // One write at once, then at most one per interval, and the last one at stop.
    EXPECT_LE(writes.of(QStringLiteral("known_devices.json")), 2 + seconds / UdpDiscoveryService::kRememberInterval);
    EXPECT_GE(writes.of(QStringLiteral("known_devices.json")), 1);
    const auto records = test::wait(KnownDeviceStore::forDirectory(supportFolder())->load());
    // Checked for equality: 3001 different hosts were heard, so the file must be full up to its
    // bound, with the newest host first.
    ASSERT_EQ(records.size(), KnownDeviceStore::kMaxRecords);
    EXPECT_EQ(records.first().host, lastHost);
    // Reaching a bound must leave a warning, so that missing devices can be explained from the
    // log.
    const bool noted = std::any_of(g_warnings.begin(), g_warnings.end(),
                                   [](const QString &w) { return w.contains(QLatin1String("Discovery state at its bound")); });
    EXPECT_TRUE(noted) << g_warnings.join(QLatin1Char('\n')).toStdString();
}
