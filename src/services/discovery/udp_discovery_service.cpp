#include "services/discovery/udp_discovery_service.h"

#include "platform/app_folders.h"
#include "platform/host_info.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/security/encryption_service.h"
#include "services/security/fingerprint_service.h"
#include "support/async.h"
#include "support/display_text.h"
#include "support/errors.h"
#include "support/json.h"

#include <QNetworkDatagram>
#include <QStringDecoder>
#include <QUuid>
#include <algorithm>
#include <array>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferlox {

namespace {

#ifdef Q_OS_MACOS
constexpr auto kPlatformLabel = "macOS";
#else
constexpr auto kPlatformLabel = "Linux";
#endif

constexpr auto kApp = "ferlox";
constexpr int kProtocolVersion = 1;
constexpr auto kManualName = "手动设备 ";
// Hand-added devices are expected to run their receiver on the usual transfer port.
constexpr qint64 kManualDevicePort = protocol::kTransferPort;
// A flood that keeps the state at its bounds is reported at most this often.
constexpr std::chrono::seconds kBoundNoticeInterval{60};

QString manualKey(const QString &host) { return QString::fromLatin1(UdpDiscoveryService::kManualPrefix) + host; }

bool isManualKey(const QString &key) { return key.startsWith(QLatin1String(UdpDiscoveryService::kManualPrefix)); }

// The key of a device heard with a known device's id at another address (see _keyFor).
QString separateKey(const NearbyDevice &heard) { return heard.deviceId + QLatin1Char('@') + heard.host; }

// True when both announce the same, non-empty public key: the same running program.
bool sharePublicKey(const NearbyDevice &a, const NearbyDevice &b)
{
    return !a.publicKeyText().isEmpty() && a.publicKey == b.publicKey;
}

// An identity a real peer never sends: "manual-" ids are this service's own hand-added
// entries, and over-long texts would only cost memory in every record kept.
bool isAcceptableIdentity(const NearbyDevice &device)
{
    return !isManualKey(device.deviceId) && device.deviceId.size() <= UdpDiscoveryService::kMaxIdentityText
           && device.fingerprintText().size() <= UdpDiscoveryService::kMaxIdentityText
           && device.publicKeyText().size() <= UdpDiscoveryService::kMaxIdentityText;
}

// The four parts a.b.c.d of an address text, each read as a decimal integer.
std::optional<std::array<int, 4>> fourParts(const QString &address)
{
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> values{};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[static_cast<std::size_t>(i)] = parts[i].toInt(&ok, 10);
        if (!ok)
            return std::nullopt;
    }
    return values;
}

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// A UDP socket on 0.0.0.0:port that shares its address and port with other programs, sends
// with a time-to-live of 1 and may send to broadcast addresses.
QUdpSocket *bindDiscoverySocket(quint16 port, QObject *parent)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SocketError(QStringLiteral("Cannot open a UDP socket: %1").arg(qt_error_string(errno)));
    const auto fail = [fd](const QString &what) {
        const int error = errno;
        ::close(fd);
        throw SocketError(QStringLiteral("%1: %2").arg(what, qt_error_string(error)));
    };
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0
        || ::setsockopt(fd, IPPROTO_IP, IP_TTL, &one, sizeof one) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
        fail(QStringLiteral("Cannot set up the UDP socket"));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        fail(QStringLiteral("Cannot bind UDP port %1").arg(port));

    auto *socket = new QUdpSocket(parent);
    if (!socket->setSocketDescriptor(fd, QAbstractSocket::BoundState, QIODevice::ReadWrite)) {
        const QString message = socket->errorString();
        delete socket;
        ::close(fd);
        throw SocketError(message);
    }
    return socket;
}

std::unique_ptr<QTimer> makeTimer(std::chrono::milliseconds interval, QObject *context,
                                  std::function<void()> tick)
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(interval);
    QObject::connect(timer.get(), &QTimer::timeout, context, std::move(tick));
    timer->start();
    return timer;
}

} // namespace

CoalescedAction::CoalescedAction(std::chrono::milliseconds interval, std::function<void()> action)
    : _interval(interval), _action(std::move(action))
{
    _timer.setSingleShot(true);
    QObject::connect(&_timer, &QTimer::timeout, [this] { run(); });
}

void CoalescedAction::request()
{
    if (_timer.isActive())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!_lastRun || now - *_lastRun >= _interval) {
        run();
        return;
    }
    _timer.start(std::chrono::ceil<std::chrono::milliseconds>(*_lastRun + _interval - now));
}

void CoalescedAction::flush()
{
    if (_timer.isActive())
        run();
}

void CoalescedAction::run()
{
    _timer.stop();
    _lastRun = std::chrono::steady_clock::now();
    _action();
}

UdpDiscoveryService::UdpDiscoveryService(UdpDiscoveryOptions options, QObject *parent)
    : DiscoveryService(parent),
      _deviceId(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      _deviceName(_defaultDeviceName(platform::hostName())),
      _discoveryPort(options.discoveryPort),
      _transferPort(options.transferPort),
      _broadcastInterval(options.broadcastInterval),
      _scanInterval(options.scanInterval),
      _expiryInterval(options.expiryInterval),
      _interfaces(std::move(options.interfaces)),
      _devicesPublication(kPublishInterval, [this] { _publishDevices(); }),
      _diagnosticsPublication(kPublishInterval, [this] { _publishDiagnostics(); }),
      _fingerprintService(FingerprintService::instance()),
      _knownDeviceStore(options.applicationSupportDirectory.isEmpty()
                            ? KnownDeviceStore::instance()
                            : KnownDeviceStore::forDirectory(options.applicationSupportDirectory)),
      _encryptionService(EncryptionService::instance()),
      _logService(DiagnosticLogService::instance())
{
}

UdpDiscoveryService::~UdpDiscoveryService() = default;

QString UdpDiscoveryService::_defaultDeviceName(const QString &hostName)
{
    const QString base = QStringLiteral("Ferlox ") + QLatin1String(kPlatformLabel);
    return hostName.isEmpty() ? base : base + QStringLiteral(" \u00B7 ") + hostName;
}

bool UdpDiscoveryService::isIpv4Text(const QString &text)
{
    // The platform's numeric parser: exactly a.b.c.d in decimal, no blanks or short forms.
    const QByteArray bytes = text.toLatin1();
    in_addr address{};
    return !text.isEmpty() && QString::fromLatin1(bytes) == text
           && ::inet_pton(AF_INET, bytes.constData(), &address) == 1;
}

std::optional<QString> UdpDiscoveryService::_broadcastAddressFor(const QString &address)
{
    const auto parts = fourParts(address);
    if (!parts)
        return std::nullopt;
    const auto [a, b, c, d] = *parts;
    const bool isPrivate = a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
    if (!isPrivate)
        return std::nullopt;
    return QStringLiteral("%1.%2.%3.255").arg(a).arg(b).arg(c);
}

std::optional<QString> UdpDiscoveryService::_classCSubnetPrefix(const QString &address)
{
    const auto parts = fourParts(address);
    if (!parts)
        return std::nullopt;
    const auto [a, b, c, d] = *parts;
    if (a == 127 || (a == 169 && b == 254))
        return std::nullopt;
    return QStringLiteral("%1.%2.%3").arg(a).arg(b).arg(c);
}

QStringList UdpDiscoveryService::_resolveBroadcastTargets(const QList<platform::Ipv4InterfaceAddress> &interfaces)
{
    QStringList targets{QString::fromLatin1(kLimitedBroadcast)};
    for (const auto &entry : interfaces) {
        const auto target = _broadcastAddressFor(entry.address.toString());
        if (target && !targets.contains(*target))
            targets.append(*target);
    }
    return targets;
}

QStringList UdpDiscoveryService::_resolveScanTargets(const QList<platform::Ipv4InterfaceAddress> &interfaces)
{
    QSet<QString> own;
    QStringList targets;
    QSet<QString> seen;
    for (const auto &entry : interfaces) {
        const QString address = entry.address.toString();
        own.insert(address);
        const auto prefix = _classCSubnetPrefix(address);
        if (!prefix)
            continue;
        for (int host = 1; host <= 254; ++host) {
            QString target = *prefix + QLatin1Char('.') + QString::number(host);
            if (!seen.contains(target)) {
                seen.insert(target);
                targets.append(std::move(target));
            }
        }
    }
    targets.removeIf([&own](const QString &target) { return own.contains(target); });
    return targets;
}

QByteArray UdpDiscoveryService::_announcement() const
{
    Json object = Json::object();
    object["app"] = kApp;
    object["version"] = kProtocolVersion;
    object["deviceId"] = toStd(_deviceId);
    object["name"] = toStd(_deviceName);
    object["platform"] = platform::kPlatformName;
    object["port"] = _transferPort;
    object["fingerprint"] = toStd(_fingerprintService.createDeviceFingerprint(_deviceId, _deviceName));
    object["publicKey"] = toStd(_publicKey.value_or(QString()));
    return dumpCompact(object);
}

QCoro::Task<> UdpDiscoveryService::start()
{
    if (_stopped)
        throw SocketError(QString::fromLatin1(kNotRunningMessage));
    if (_started)
        co_return;
    _started = true;
    QPointer<UdpDiscoveryService> guard(this);

    co_await _encryptionService.ensureInitialized();
    if (!guard || _stopped)
        co_return;
    const QString publicKey = co_await _encryptionService.publicKeyBase64();
    if (!guard || _stopped)
        co_return;
    _publicKey = publicKey;
    _announcementBytes = _announcement();

    try {
        _openSocket();
    } catch (const SocketError &) {
        _started = false;
        throw;
    }

    const auto interfaces = _interfaces();
    _broadcastTargets = _resolveBroadcastTargets(interfaces);
    _scanTargets = _resolveScanTargets(interfaces);

    co_await _loadKnownDevices();
    if (!guard || _stopped)
        co_return;

    _emitDiagnostics();
    _startAnnouncing();
    _expiryTimer = makeTimer(_expiryInterval, this, [this] { _removeExpired(Timestamp::now()); });
    _logService.info(QStringLiteral("Discovery started"),
                     {{QStringLiteral("port"), _discoveryPort}, {QStringLiteral("device"), _deviceName}});
}

void UdpDiscoveryService::_openSocket()
{
    _socket = bindDiscoverySocket(_discoveryPort, this);
    connect(_socket, &QUdpSocket::readyRead, this, &UdpDiscoveryService::_handleSocketEvent);
}

void UdpDiscoveryService::_closeSocket()
{
    if (!_socket)
        return;
    _socket->close();
    // Deleted later: this may run while the socket is delivering its own signal.
    _socket->deleteLater();
    _socket = nullptr;
}

void UdpDiscoveryService::_startAnnouncing()
{
    _broadcastTimer = makeTimer(_broadcastInterval, this, [this] { _broadcast(); });
    _scanTimer = makeTimer(_scanInterval, this, [this] { _scanSubnet(); });
    _broadcast();
}

void UdpDiscoveryService::setAnnouncing(bool on)
{
    // Before start has opened the socket, or after stop, there is nothing to switch.
    if (!_started || _stopped || !_expiryTimer || on == (_socket != nullptr))
        return;
    if (!on) {
        _broadcastTimer.reset();
        _scanTimer.reset();
        _closeSocket();
        _logService.info(QStringLiteral("Discovery paused"));
        return;
    }
    _openSocket();
    _startAnnouncing();
    _logService.info(QStringLiteral("Discovery resumed"));
}

QCoro::Task<> UdpDiscoveryService::stop()
{
    if (_stopped)
        co_return;
    _stopped = true;
    _broadcastTimer.reset();
    _scanTimer.reset();
    _expiryTimer.reset();
    _closeSocket();
    _logService.info(QStringLiteral("Discovery stopped"));
    // Listeners get what changed since the last publication before the streams close.
    _devicesPublication.flush();
    _diagnosticsPublication.flush();
    _devicesClosed = true;
    Q_EMIT devicesClosed();
    _diagnosticsClosed = true;
    Q_EMIT diagnosticsClosed();

    // Remembering peers runs in the background; the hosts still waiting are written now,
    // and the writes already asked for land before stop completes.
    _rememberTimer.reset();
    _writeRememberedPeers();
    const auto store = _knownDeviceStore;
    co_await store->flush();
}

void UdpDiscoveryService::_broadcast()
{
    if (!_socket)
        return;
    for (const QString &target : std::as_const(_broadcastTargets))
        _sendPayload(target);
    // Sending never adds a host, so the list cannot change under the loop.
    for (const QString &host : std::as_const(_unicastHosts))
        _sendPayload(host);
}

void UdpDiscoveryService::_scanSubnet()
{
    if (!_socket)
        return;
    for (const QString &target : std::as_const(_scanTargets))
        _sendPayload(target);
}

void UdpDiscoveryService::_sendPayload(const QString &destination)
{
    if (!_socket)
        return;
    const qint64 written = _socket->writeDatagram(_announcementBytes, QHostAddress(destination), _discoveryPort);
    if (written >= 0) {
        _setDiagnostics({.sentPackets = _diagnostics.sentPackets + 1, .lastSentTarget = destination});
    } else {
        const QString message = _socket->errorString();
        _setDiagnostics({.lastError = message});
        _logService.error(QStringLiteral("Discovery send failed"),
                          {{QStringLiteral("target"), destination}, {QStringLiteral("error"), message}});
    }
    _emitDiagnostics();
}

void UdpDiscoveryService::_handleSocketEvent()
{
    // Reading only here, at most kDatagramsPerRead at a time, keeps the socket heard. Each
    // read turns QUdpSocket's read notifier back on, so readyRead comes again on the next
    // turn of the event loop while datagrams wait. A readyRead that reads nothing leaves
    // the socket marked as having unread data, and the next notification then turns the
    // notifier off until something reads a datagram: a read pass of our own outside
    // readyRead, emptying the queue just before a readyRead, made discovery deaf for good.
    for (int read = 0; read < kDatagramsPerRead && _socket && _socket->hasPendingDatagrams(); ++read) {
        const QNetworkDatagram datagram = _socket->receiveDatagram();
        if (!datagram.senderAddress().isNull())
            _handleDatagram(datagram.data(), datagram.senderAddress().toString());
    }
}

void UdpDiscoveryService::_handleDatagram(const QByteArray &bytes, const QString &sender)
{
    _setDiagnostics({.receivedPackets = _diagnostics.receivedPackets + 1, .lastReceivedFrom = sender});
    _emitDiagnostics();

    const std::optional<Json> value = isValidUtf8(bytes) ? tryParseJson(bytes) : std::nullopt;
    if (!value) {
        _setDiagnostics({.lastError = QString::fromUtf8(kUnreadablePacketNote)});
        if (_mayLogIgnoredPacket(std::chrono::steady_clock::now()))
            _logService.warning(QStringLiteral("Ignored non Ferlox UDP packet"), {{QStringLiteral("from"), sender}});
        _emitDiagnostics();
        return;
    }
    if (!value->is_object())
        return;
    const auto app = value->find("app");
    const auto version = value->find("version");
    const auto id = value->find("deviceId");
    if (app == value->end() || !app->is_string() || app->get_ref<const std::string &>() != kApp)
        return;
    if (version == value->end() || !version->is_number() || version->get<double>() != kProtocolVersion)
        return;
    if (id != value->end() && id->is_string() && toQ(id->get_ref<const std::string &>()) == _deviceId)
        return;

    NearbyDevice device;
    try {
        device = NearbyDevice::fromDiscoveryJson(*value, sender);
    } catch (const RecoverableError &) {
        return;
    }
    if (!isAcceptableIdentity(device))
        return;
    device.deviceId = _keyFor(device);
    const bool newDevice = _putDevice(device.deviceId, device);
    if (newDevice)
        _boundHeardDevices();
    _addUnicastHost(sender);
    // Logged when the device joins the list; its later announcements only refresh it.
    if (newDevice)
        _logService.info(QStringLiteral("Peer discovered"), {{QStringLiteral("name"), device.name},
                                                              {QStringLiteral("host"), device.host},
                                                              {QStringLiteral("platform"), device.platformName()}});
    _rememberDiscoveredPeer(device);
    _emit();
    if (_mayAnswer(sender, newDevice, std::chrono::steady_clock::now()))
        _sendPayload(sender);
}

bool UdpDiscoveryService::_mayLogIgnoredPacket(SteadyTime now)
{
    if (now - _ignoredLogWindowStart >= _broadcastInterval) {
        _ignoredLogWindowStart = now;
        _ignoredLogsInWindow = 0;
    }
    return _ignoredLogsInWindow++ < kMaxIgnoredPacketLogsPerInterval;
}

// An answer is itself an announcement, so two devices that answered every announcement
// would answer each other without end. A device new to the list is answered at once (it
// just started, or probed this one); any other sender at most once per broadcastInterval.
// Invented ids and spoofed addresses must not turn this device into a reflector: answers to
// new ids are bounded per address, and all answers per interval.
bool UdpDiscoveryService::_mayAnswer(const QString &sender, bool newDevice, SteadyTime now)
{
    if (now - _answerWindowStart >= _broadcastInterval) {
        _answerWindowStart = now;
        _answersInWindow = 0;
        _newDeviceAnswersInWindow.clear();
    }
    if (_answersInWindow >= kMaxAnswersPerInterval)
        return false;
    const bool answerAsNew = newDevice && _newDeviceAnswersInWindow.value(sender) < kMaxNewDeviceAnswersPerSender;
    const auto last = _lastAnswerAt.constFind(sender);
    if (!answerAsNew && last != _lastAnswerAt.constEnd() && now - *last < _broadcastInterval)
        return false;
    ++_answersInWindow;
    if (answerAsNew)
        ++_newDeviceAnswersInWindow[sender];
    _lastAnswerAt.insert(sender, now);
    if (_lastAnswerAt.size() > kMaxAnswerTimes) {
        _lastAnswerAt.removeIf([&](QHash<QString, SteadyTime>::iterator it) { return now - *it >= _broadcastInterval; });
        // All of them recent (a flood of addresses): forgetting them costs an extra answer each.
        if (_lastAnswerAt.size() > kMaxAnswerTimes) {
            _lastAnswerAt.clear();
            _lastAnswerAt.insert(sender, now);
        }
        _noteBound("answer times");
    }
    return true;
}

QCoro::Task<> UdpDiscoveryService::_loadKnownDevices()
{
    QPointer<UdpDiscoveryService> guard(this);
    const auto store = _knownDeviceStore;
    const QList<KnownDeviceRecord> records = co_await store->load();
    if (!guard)
        co_return;
    for (const auto &record : records) {
        if (!isIpv4Text(record.host))
            continue;
        _addUnicastHost(record.host);
        const QString key = manualKey(record.host);
        if (!_hasDevice(key)) {
            // Remembered names may predate the cleaning at receipt.
            const QString name = record.name.isEmpty() ? QString::fromUtf8(kManualName) + record.host
                                                       : display_text::displayName(record.name);
            _devices.emplace_back(key, _manualDevice(record.host, name, record.savedAt));
        }
    }
    _emit();
}

namespace {

// Holds the store for as long as the write runs: it may outlive the service.
QCoro::Task<> rememberAll(std::shared_ptr<KnownDeviceStore> store, QList<KnownDeviceRecord> records)
{
    co_await store->upsertAll(std::move(records));
}

} // namespace

void UdpDiscoveryService::_rememberDiscoveredPeer(const NearbyDevice &device)
{
    _pendingRemembered.removeIf([&](const KnownDeviceRecord &record) { return record.host == device.host; });
    _pendingRemembered.append(KnownDeviceRecord{device.host, device.name, Timestamp::now()});
    // The file keeps only the newest kMaxRecords hosts: older waiting ones would be pushed out.
    if (_pendingRemembered.size() > KnownDeviceStore::kMaxRecords)
        _pendingRemembered.removeFirst();
    _scheduleRememberWrite();
}

void UdpDiscoveryService::_scheduleRememberWrite()
{
    if (_stopped)
        return;
    if (!_rememberTimer) {
        _rememberTimer = std::make_unique<QTimer>();
        _rememberTimer->setSingleShot(true);
        connect(_rememberTimer.get(), &QTimer::timeout, this, &UdpDiscoveryService::_writeRememberedPeers);
    }
    if (_rememberTimer->isActive())
        return;
    const SteadyTime now = std::chrono::steady_clock::now();
    const SteadyTime due = _lastRememberWrite ? *_lastRememberWrite + kRememberInterval : now;
    _rememberTimer->start(std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(due - now)));
}

void UdpDiscoveryService::_writeRememberedPeers()
{
    if (_pendingRemembered.isEmpty())
        return;
    _lastRememberWrite = std::chrono::steady_clock::now();
    startDetached(rememberAll(_knownDeviceStore, std::exchange(_pendingRemembered, {})),
                  "remembering discovered devices");
}

QCoro::Task<> UdpDiscoveryService::probeHost(QString address)
{
    if (!_socket)
        throw SocketError(QString::fromLatin1(kNotRunningMessage));
    const QString host = address.trimmed();
    if (!isIpv4Text(host))
        throw FormatError(QString::fromUtf8(kInvalidAddressMessage));

    _addUnicastHost(host);
    _logService.info(QStringLiteral("Manual probe requested"), {{QStringLiteral("host"), host}});
    // The probe's own record replaces what was heard from that host before.
    _pendingRemembered.removeIf([&](const KnownDeviceRecord &record) { return record.host == host; });
    const QString name = QString::fromUtf8(kManualName) + host;
    const Timestamp now = Timestamp::now();
    _putDevice(manualKey(host), _manualDevice(host, name, now));

    QPointer<UdpDiscoveryService> guard(this);
    const auto store = _knownDeviceStore;
    KnownDeviceRecord record{host, name, now};
    co_await store->upsert(std::move(record));
    if (!guard)
        co_return;
    // The user asked for it: the entry shows at once, not at the end of an interval.
    _emit();
    _devicesPublication.flush();
    _sendPayload(host);
}

QCoro::Task<> UdpDiscoveryService::removeManualDevice(QString deviceId)
{
    if (!isManualKey(deviceId))
        co_return;
    const QString host = deviceId.mid(qsizetype(std::char_traits<char>::length(kManualPrefix)));
    std::erase_if(_devices, [&](const auto &entry) { return entry.first == deviceId; });
    _unicastHosts.removeAll(host);
    _unicastHostHeardAt.remove(host);
    _pendingRemembered.removeIf([&](const KnownDeviceRecord &record) { return record.host == host; });
    _logService.info(QStringLiteral("Manual device removed"), {{QStringLiteral("host"), host}});
    // The user asked for it: the card goes at once, not at the end of an interval.
    _emit();
    _devicesPublication.flush();
    const auto store = _knownDeviceStore;
    co_await store->remove(host);
}

NearbyDevice UdpDiscoveryService::_manualDevice(const QString &host, const QString &name, Timestamp savedAt)
{
    NearbyDevice device;
    device.deviceId = manualKey(host);
    device.name = name;
    device.platform = DevicePlatform::unknown;
    device.host = host;
    device.port = kManualDevicePort;
    device.lastSeen = savedAt;
    return device;
}

void UdpDiscoveryService::_addUnicastHost(const QString &host)
{
    if (!_unicastHostHeardAt.contains(host))
        _unicastHosts.append(host);
    _unicastHostHeardAt.insert(host, std::chrono::steady_clock::now());
    while (_unicastHosts.size() > kMaxUnicastHosts) {
        qsizetype oldest = 0;
        for (qsizetype i = 1; i < _unicastHosts.size(); ++i) {
            if (_unicastHostHeardAt.value(_unicastHosts[i]) < _unicastHostHeardAt.value(_unicastHosts[oldest]))
                oldest = i;
        }
        _unicastHostHeardAt.remove(_unicastHosts[oldest]);
        _unicastHosts.removeAt(oldest);
        _noteBound("hosts");
    }
}

void UdpDiscoveryService::_boundHeardDevices()
{
    qsizetype heard = std::count_if(_devices.begin(), _devices.end(), [](const auto &entry) { return !isManualKey(entry.first); });
    while (heard > kMaxHeardDevices) {
        auto oldest = _devices.end();
        for (auto it = _devices.begin(); it != _devices.end(); ++it) {
            if (!isManualKey(it->first)
                && (oldest == _devices.end()
                    || it->second.lastSeen.microsSinceEpoch() < oldest->second.lastSeen.microsSinceEpoch()))
                oldest = it;
        }
        _devices.erase(oldest);
        --heard;
        _noteBound("devices");
    }
}

void UdpDiscoveryService::_noteBound(const char *what)
{
    ++_droppedSinceNotice;
    const SteadyTime now = std::chrono::steady_clock::now();
    if (_lastBoundNotice && now - *_lastBoundNotice < kBoundNoticeInterval)
        return;
    qCWarning(lcDiscovery).noquote() << "Discovery state at its bound (" << what << "): forgot"
                                     << _droppedSinceNotice << "entries heard longest ago";
    _lastBoundNotice = now;
    _droppedSinceNotice = 0;
}

bool UdpDiscoveryService::_hasDevice(const QString &key) const
{
    return std::any_of(_devices.begin(), _devices.end(), [&](const auto &entry) { return entry.first == key; });
}

const NearbyDevice *UdpDiscoveryService::_findDevice(const QString &key) const
{
    const auto found = std::find_if(_devices.begin(), _devices.end(), [&](const auto &entry) { return entry.first == key; });
    return found == _devices.end() ? nullptr : &found->second;
}

// Identifiers travel in the clear, so anyone on the network can announce a known device's
// id. From the same address it is that device; from another address it is a move (a new
// DHCP lease) only when it also announces the same public key. Anything else is a device
// of its own, with a card of its own: the known device's card, and its "发送", stay with
// the address they had.
QString UdpDiscoveryService::_keyFor(const NearbyDevice &heard) const
{
    const QString separate = separateKey(heard);
    if (_hasDevice(separate))
        return separate;
    const NearbyDevice *known = _findDevice(heard.deviceId);
    if (!known || known->host == heard.host || sharePublicKey(*known, heard))
        return heard.deviceId;
    return separate;
}

bool UdpDiscoveryService::_putDevice(const QString &key, const NearbyDevice &device)
{
    for (auto &entry : _devices) {
        if (entry.first == key) {
            entry.second = device;
            return false;
        }
    }
    _devices.emplace_back(key, device);
    return true;
}

QList<NearbyDevice> UdpDiscoveryService::_deviceList() const
{
    // Per address the device heard last: a program that restarted announces a new id from
    // the same address, and its old record, silent until it expires, must not stand in for
    // it. A heard device hides the hand-added entry of its address.
    const auto shownBefore = [](const NearbyDevice &shown, const NearbyDevice &other) {
        if (isManualKey(shown.deviceId) != isManualKey(other.deviceId))
            return isManualKey(shown.deviceId);
        return shown.lastSeen.microsSinceEpoch() <= other.lastSeen.microsSinceEpoch();
    };
    QList<NearbyDevice> list;
    QHash<QString, qsizetype> indexOfHost;
    for (const auto &[key, device] : _devices) {
        const auto found = indexOfHost.constFind(device.host);
        if (found == indexOfHost.constEnd()) {
            indexOfHost.insert(device.host, list.size());
            list.append(device);
        } else if (shownBefore(list[*found], device)) {
            list[*found] = device;
        }
    }
    // QString compares UTF-16 code units: case-sensitive, no locale.
    std::stable_sort(list.begin(), list.end(),
                     [](const NearbyDevice &a, const NearbyDevice &b) { return a.name < b.name; });
    return list;
}

void UdpDiscoveryService::_emit()
{
    if (!_devicesClosed)
        _devicesPublication.request();
}

void UdpDiscoveryService::_emitDiagnostics()
{
    if (!_diagnosticsClosed)
        _diagnosticsPublication.request();
}

// A refreshed lastSeen is a change too: the cards show how long ago each device was heard.
void UdpDiscoveryService::_publishDevices()
{
    if (_devicesClosed)
        return;
    QList<NearbyDevice> list = _deviceList();
    if (_publishedDevices == list)
        return;
    _publishedDevices = list;
    Q_EMIT devicesChanged(list);
}

void UdpDiscoveryService::_publishDiagnostics()
{
    if (_diagnosticsClosed || _publishedDiagnostics == _diagnostics)
        return;
    _publishedDiagnostics = _diagnostics;
    Q_EMIT diagnosticsChanged(_diagnostics);
}

void UdpDiscoveryService::_removeExpired(Timestamp now)
{
    constexpr qint64 maxAgeMicros = std::chrono::duration_cast<std::chrono::microseconds>(kExpiryAge).count();
    const auto removed = std::erase_if(_devices, [&](const auto &entry) {
        return !isManualKey(entry.first)
               && now.microsSinceEpoch() - entry.second.lastSeen.microsSinceEpoch() > maxAgeMicros;
    });
    if (removed > 0)
        _emit();
}

void UdpDiscoveryService::_setDiagnostics(const DiagnosticsChanges &changes)
{
    _diagnostics = _diagnostics.copyWith(changes);
}

} // namespace ferlox
