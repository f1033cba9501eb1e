#pragma once

#include "models/nearby_device.h"
#include "platform/network_interfaces.h"
#include "services/discovery/discovery_service.h"
#include "services/discovery/known_device_store.h"
#include "services/transfer/transfer_protocol.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ferlox {

class DiagnosticLogService;
class EncryptionService;
class FingerprintService;

// What UdpDiscoveryService is built with. The defaults are the program's; tests use free
// ports, short or long intervals, fake interfaces and a folder of their own.
struct UdpDiscoveryOptions {
    quint16 discoveryPort = protocol::kDiscoveryPort;
    qint64 transferPort = protocol::kTransferPort;
    std::chrono::milliseconds broadcastInterval{3000};
    std::chrono::milliseconds scanInterval{30000};
    std::chrono::milliseconds expiryInterval{2000};
    // The IPv4 addresses of this machine's interfaces, without loopback and link-local ones.
    std::function<QList<platform::Ipv4InterfaceAddress>()> interfaces = platform::ipv4InterfaceAddresses;
    // Where known_devices.json lives; empty for the platform's application support folder.
    QString applicationSupportDirectory;
};

// Runs an action when asked, at most once per interval: a request after a quiet interval
// runs it at once; the requests within the interval that follows run it once, at its end.
class CoalescedAction {
public:
    CoalescedAction(std::chrono::milliseconds interval, std::function<void()> action);

    void request();
    // Runs a waiting action now; nothing when none waits.
    void flush();
    bool isWaiting() const { return _timer.isActive(); }

private:
    void run();

    const std::chrono::milliseconds _interval;
    const std::function<void()> _action;
    QTimer _timer;
    std::optional<std::chrono::steady_clock::time_point> _lastRun;
};

// Discovery by UDP: announces this device every broadcastInterval to the limited and
// directed broadcast addresses and to every known host, sweeps the /24 networks every
// scanInterval, hears the announcements of other devices, answers them, lists them, and
// forgets the ones that fell silent.
class UdpDiscoveryService final : public DiscoveryService {
    Q_OBJECT

public:
    // Devices not heard for longer than this leave the list; hand-added ones never do.
    static constexpr std::chrono::seconds kExpiryAge{300};
    // What a peer can make the service hold, however many identifiers or addresses it
    // invents: heard devices and directly announced hosts (each costs a datagram per
    // cycle) beyond these push out the ones heard longest ago. Real networks of homes
    // and offices stay far below.
    static constexpr qsizetype kMaxHeardDevices = 256;
    static constexpr qsizetype kMaxUnicastHosts = 256;
    // Answer times are kept per sender address; beyond this the ones older than an
    // interval (which no longer hold back an answer) are dropped.
    static constexpr qsizetype kMaxAnswerTimes = 1024;
    // Answers to new device ids per sender address and interval: one address hosts one
    // device, a few cover its restarts with fresh ids; more are invented ids.
    static constexpr int kMaxNewDeviceAnswersPerSender = 4;
    // Answers per interval in all, so that invented ids from spoofed addresses cannot make
    // this device send more than this per interval; the others hear the next announcement.
    static constexpr int kMaxAnswersPerInterval = 64;
    // Unreadable packets are logged at most this many times per interval, so that a
    // flood of them cannot fill the diagnostic log (the diagnostics still count them all).
    static constexpr int kMaxIgnoredPacketLogsPerInterval = 4;
    // Heard hosts are remembered in known_devices.json together, at most this often (and
    // at stop), instead of one write per announcement.
    static constexpr std::chrono::seconds kRememberInterval{5};
    // The device list and the diagnostics reach their listeners at most this often, with
    // what changed meanwhile: a flood of announcements must not rebuild, sort and send the
    // whole list per datagram. A change after a quiet interval goes out at once, and so
    // does the entry of a probe the user asked for.
    static constexpr std::chrono::milliseconds kPublishInterval{250};
    // Datagrams read per readyRead; then the event loop has its turn (timers, the screen,
    // other sockets) and readyRead comes again for the datagrams still waiting.
    static constexpr int kDatagramsPerRead = 32;
    // The longest identifier, fingerprint or public key text an announcement may carry;
    // real ones have 36, 35 and 44 characters. Longer ones drop the announcement, so a
    // peer cannot make every kept device hold kilobytes.
    static constexpr qsizetype kMaxIdentityText = 128;
    static constexpr auto kManualPrefix = "manual-";
    static constexpr auto kLimitedBroadcast = "255.255.255.255";
    static constexpr auto kUnreadablePacketNote = "收到非 Ferlox UDP 包";
    static constexpr auto kNotRunningMessage = "Discovery service is not running";
    static constexpr auto kInvalidAddressMessage = "请输入有效的 IPv4 地址";

    explicit UdpDiscoveryService(UdpDiscoveryOptions options = {}, QObject *parent = nullptr);
    ~UdpDiscoveryService() override;

    QString deviceId() const override { return _deviceId; }
    QString deviceName() const override { return _deviceName; }
    quint16 discoveryPort() const override { return _discoveryPort; }
    qint64 transferPort() const override { return _transferPort; }
    std::chrono::milliseconds broadcastInterval() const { return _broadcastInterval; }

    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    void setAnnouncing(bool on) override;
    QCoro::Task<> probeHost(QString address) override;
    QCoro::Task<> removeManualDevice(QString deviceId) override;

    // The announced name for a host name: "Ferlox Linux · host", or "Ferlox Linux".
    static QString _defaultDeviceName(const QString &hostName);
    // True for a dotted-quad IPv4 address text (nothing else: no blanks, no short forms).
    static bool isIpv4Text(const QString &text);
    // The targets, worked out from an interface list.
    static QStringList _resolveBroadcastTargets(const QList<platform::Ipv4InterfaceAddress> &interfaces);
    static QStringList _resolveScanTargets(const QList<platform::Ipv4InterfaceAddress> &interfaces);
    static std::optional<QString> _broadcastAddressFor(const QString &address);
    static std::optional<QString> _classCSubnetPrefix(const QString &address);

private:
    friend struct UdpDiscoveryServiceTestAccess;
    using SteadyTime = std::chrono::steady_clock::time_point;

    QByteArray _announcement() const;
    // The discovery socket, bound and read (throws SocketError), and closed again.
    void _openSocket();
    void _closeSocket();
    // Announces now and every interval, and scans the subnets every interval.
    void _startAnnouncing();
    void _broadcast();
    void _scanSubnet();
    void _sendPayload(const QString &destination);
    void _handleSocketEvent();
    void _handleDatagram(const QByteArray &bytes, const QString &sender);
    bool _mayAnswer(const QString &sender, bool newDevice, SteadyTime now);
    bool _mayLogIgnoredPacket(SteadyTime now);
    QCoro::Task<> _loadKnownDevices();
    // Queues the heard device's host for the next write of the remembered hosts.
    void _rememberDiscoveredPeer(const NearbyDevice &device);
    void _scheduleRememberWrite();
    void _writeRememberedPeers();
    void _addUnicastHost(const QString &host);
    void _touchUnicastHost(const QString &host, SteadyTime now);
    void _boundHeardDevices();
    void _noteBound(const char *what);
    bool _hasDevice(const QString &key) const;
    const NearbyDevice *_findDevice(const QString &key) const;
    // The key a heard device is kept under: its deviceId, or deviceId@host when a device
    // with that id is known at another address and the two do not share a public key.
    QString _keyFor(const NearbyDevice &heard) const;
    // Puts the device under key: replaces an entry of that key in place, else appends (and
    // gives true).
    bool _putDevice(const QString &key, const NearbyDevice &device);
    // The published list: one device per host, sorted by name.
    QList<NearbyDevice> _deviceList() const;
    // Asks for a publication of the device list or the diagnostics (see kPublishInterval).
    void _emit();
    void _emitDiagnostics();
    // Publish what changed since the last publication, and nothing when nothing did.
    void _publishDevices();
    void _publishDiagnostics();
    void _removeExpired(Timestamp now);
    void _setDiagnostics(const DiagnosticsChanges &changes);
    static NearbyDevice _manualDevice(const QString &host, const QString &name, Timestamp savedAt);

    const QString _deviceId;
    const QString _deviceName;
    const quint16 _discoveryPort;
    const qint64 _transferPort;
    const std::chrono::milliseconds _broadcastInterval;
    const std::chrono::milliseconds _scanInterval;
    const std::chrono::milliseconds _expiryInterval;
    const std::function<QList<platform::Ipv4InterfaceAddress>()> _interfaces;

    // Peers by key, in insertion order: heard ones by deviceId, hand-added by "manual-" + host.
    std::vector<std::pair<QString, NearbyDevice>> _devices;
    // Hosts every cycle also reaches directly, in the order they were added, and when each
    // was last heard from (or added).
    QStringList _unicastHosts;
    QHash<QString, SteadyTime> _unicastHostHeardAt;
    // When each sender address was last answered (bounds the answers, see _mayAnswer).
    QHash<QString, SteadyTime> _lastAnswerAt;
    // The current answer interval: when it began, the answers in it, and the answers to new
    // device ids per sender address in it (at most kMaxAnswersPerInterval entries).
    SteadyTime _answerWindowStart;
    int _answersInWindow = 0;
    QHash<QString, int> _newDeviceAnswersInWindow;
    // The current interval of logged unreadable packets: when it began and how many.
    SteadyTime _ignoredLogWindowStart;
    int _ignoredLogsInWindow = 0;
    // Heard hosts not yet written to known_devices.json, oldest first, one record per host.
    QList<KnownDeviceRecord> _pendingRemembered;
    std::unique_ptr<QTimer> _rememberTimer;
    std::optional<SteadyTime> _lastRememberWrite;
    std::optional<SteadyTime> _lastBoundNotice;
    qint64 _droppedSinceNotice = 0;
    QStringList _broadcastTargets{QString::fromLatin1(kLimitedBroadcast)};
    QStringList _scanTargets;
    QUdpSocket *_socket = nullptr; // a child of this service while running
    std::unique_ptr<QTimer> _broadcastTimer;
    std::unique_ptr<QTimer> _scanTimer;
    std::unique_ptr<QTimer> _expiryTimer;
    std::optional<QString> _publicKey;
    QByteArray _announcementBytes; // made once _publicKey is known; nothing in it changes
    DiscoveryDiagnostics _diagnostics;
    std::optional<QList<NearbyDevice>> _publishedDevices;
    std::optional<DiscoveryDiagnostics> _publishedDiagnostics;
    CoalescedAction _devicesPublication;
    CoalescedAction _diagnosticsPublication;
    bool _started = false;
    bool _stopped = false;
    bool _devicesClosed = false;
    bool _diagnosticsClosed = false;

    const FingerprintService &_fingerprintService;
    std::shared_ptr<KnownDeviceStore> _knownDeviceStore;
    EncryptionService &_encryptionService;
    DiagnosticLogService &_logService;
};

} // namespace ferlox
