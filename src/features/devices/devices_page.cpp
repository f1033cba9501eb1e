#include "features/devices/devices_page.h"

#include "app/offer_notifier.h"
#include "app/receive_notifier.h"
#include "features/devices/device_presentation.h"
#include "features/devices/qml_page_ui.h"
#include "features/transfer/task_presentation.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/files/file_opener_service.h"
#include "services/files/file_share_service.h"
#include "services/history/received_history_service.h"
#include "services/storage/receive_directory_service.h"
#include "support/async.h"
#include "support/errors.h"
#include "support/event_stream.h"

#include <QFileInfo>
#include <algorithm>

namespace ferlox {

Q_LOGGING_CATEGORY(lcDevicesPage, "ferlox.devices")

const QStringList DevicesPageState::kPickableExtensions{
    QStringLiteral("avi"), QStringLiteral("flv"), QStringLiteral("m4v"), QStringLiteral("mkv"),
    QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("mpeg"), QStringLiteral("webm"),
    QStringLiteral("wmv"), QStringLiteral("bmp"), QStringLiteral("gif"), QStringLiteral("jpeg"),
    QStringLiteral("jpg"), QStringLiteral("png")};

namespace {

// Runs an action for a screen: an error that escapes it ends the action and is logged,
// never handed to QML.
QCoro::Task<> screenAction(QCoro::Task<> action, const char *what)
{
    try {
        co_await std::move(action);
    } catch (const std::exception &e) {
        qCWarning(lcDevicesPage) << what << "ended with an error:" << e.what();
    }
}

QVariantMap usageMap(const std::optional<StorageUsage> &usage)
{
    if (!usage)
        return {};
    return QVariantMap{{QStringLiteral("directoryPath"), usage->directoryPath},
                       {QStringLiteral("fileCount"), usage->fileCount},
                       {QStringLiteral("fileBytes"), usage->fileBytes},
                       {QStringLiteral("totalBytes"), usage->fileBytes + usage->temporaryBytes},
                       {QStringLiteral("temporaryFileCount"), usage->temporaryFileCount},
                       {QStringLiteral("temporaryBytes"), usage->temporaryBytes}};
}

// The counters as the settings sheet shows them; the last error only while it is recent.
QVariantMap diagnosticsMap(const DiscoveryDiagnostics &diagnostics, const QString &shownError)
{
    return QVariantMap{{QStringLiteral("sentPackets"), diagnostics.sentPackets},
                       {QStringLiteral("receivedPackets"), diagnostics.receivedPackets},
                       {QStringLiteral("lastSentTarget"), diagnostics.lastSentTargetText()},
                       {QStringLiteral("lastReceivedFrom"), diagnostics.lastReceivedFromText()},
                       {QStringLiteral("lastError"), presentation::userErrorText(shownError)}};
}

// Stopping outlives the controller: each service is kept until its own stop has completed.
QCoro::Task<> stopAndRelease(std::unique_ptr<DiscoveryService> service)
{
    co_await service->stop();
}

QCoro::Task<> stopAndRelease(std::unique_ptr<HttpTransferService> service)
{
    co_await service->stop();
}

const QString kSearchingText = QStringLiteral("正在搜索附近设备");
const QString kNoDeviceHint = QStringLiteral("暂未发现附近设备，可手动输入对方 IP 连接");

QString offersWaitingText(qsizetype count)
{
    return QStringLiteral("发现 %1 个待接收文件，等待确认").arg(count);
}

QString devicesFoundText(qsizetype count)
{
    return QStringLiteral("已发现 %1 台附近设备").arg(count);
}

bool sameOffers(const QList<PullOffer> &a, const QList<PullOffer> &b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const PullOffer &x, const PullOffer &y) { return x.sameOfferAs(y); });
}

QList<PullOffer> withoutDevice(const QList<PullOffer> &offers, const QString &deviceId)
{
    QList<PullOffer> kept;
    for (const PullOffer &offer : offers) {
        if (offer.device.deviceId != deviceId)
            kept.append(offer);
    }
    return kept;
}

QList<PullOffer> withoutOffer(const QList<PullOffer> &offers, const QString &offerId)
{
    QList<PullOffer> kept;
    for (const PullOffer &offer : offers) {
        if (offer.id != offerId)
            kept.append(offer);
    }
    return kept;
}

} // namespace

DevicesPageState::DevicesPageState(QObject *parent)
    : DevicesPageState(DevicesPageOptions{.desktopNotifications = true}, parent)
{
}

DevicesPageState::DevicesPageState(DevicesPageOptions options, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_deviceModel(new DeviceListModel(this)),
      m_taskModel(new TaskListModel(this)),
      m_offerModel(new OfferListModel(this)),
      m_historyModel(new HistoryListModel(this))
{
    m_ui = m_options.ui;
    if (!m_ui) {
        auto *bridge = new QmlPageUi(this);
        m_ui = bridge;
        m_uiObject = bridge;
    }
    if (m_options.desktopNotifications) {
        m_notifier = new ReceiveNotifier(QDBusConnection::sessionBus(), {}, ReceiveNotifier::kGroupWindow, this);
        m_offerNotifier = new OfferNotifier(QDBusConnection::sessionBus(), this);
        connect(this, &DevicesPageState::offersArrivedUnseen, m_offerNotifier, &OfferNotifier::notifyArrived);
        connect(m_offerNotifier, &OfferNotifier::acceptRequested, this, [this](const QString &deviceId) {
            const auto device = _deviceById(deviceId);
            if (device && m_started && !m_disposed)
                startDetached(screenAction(_acceptOffersFromDevice(*device), "accept from a notification"),
                              "accept from a notification");
        });
        connect(m_offerNotifier, &OfferNotifier::viewRequested, this, &DevicesPageState::raiseRequested);
    }
    connect(m_taskModel, &TaskListModel::waitingChanged, this, [this] {
        if (!m_disposed)
            _updateReceiveStatus();
    });
}

void DevicesPageState::setWindowActive(bool active)
{
    if (active == m_windowActive)
        return;
    m_windowActive = active;
    Q_EMIT windowActiveChanged();
}

void DevicesPageState::setNotificationsSuppressed(bool suppressed)
{
    if (suppressed == m_notificationsSuppressed)
        return;
    m_notificationsSuppressed = suppressed;
    if (m_notifier)
        m_notifier->setSuppressed(suppressed);
    Q_EMIT notificationsSuppressedChanged();
}

DevicesPageState::~DevicesPageState()
{
    dispose();
}

QObject *DevicesPageState::uiObject() const
{
    return m_uiObject;
}

// ---- start-up -------------------------------------------------------------------------

void DevicesPageState::initState()
{
    if (m_started || m_disposed)
        return;
    m_started = true;

    if (m_options.makeDiscovery)
        _discoveryService = m_options.makeDiscovery();
    else
        _discoveryService = std::make_unique<UdpDiscoveryService>(m_options.discovery);
    _historyService = std::make_unique<ReceivedHistoryService>();
    _transferService = std::make_unique<HttpTransferService>(*_historyService, m_options.transfer);
    _storageService = std::make_unique<StorageManagementService>(ReceiveDirectoryService::instance(),
                                                                 m_options.storageFolder);
    // Clean-up leaves the working files of a transfer that is being received alone.
    _storageService->setKeyInUse([this](const QString &key) {
        return _transferService && _transferService->isReceiveKeyBusy(key);
    });
    _diagnosticLogService = &DiagnosticLogService::instance();

    _deviceSubscription = subscribe(_discoveryService.get(), &DiscoveryService::devicesChanged, this,
                                    [this](const QList<NearbyDevice> &devices) { _onDevices(devices); });
    _taskSubscription = subscribe(_transferService.get(), &TransferService::tasksChanged, this,
                                  [this](const QList<TransferTask> &tasks) { _onTasks(tasks); });
    _historySubscription = subscribe(_historyService.get(), &ReceivedHistoryService::filesChanged, this,
                                     [this](const QList<ReceivedFile> &files) { _onReceivedFiles(files); });
    m_diagnosticsSubscription =
        subscribe(_discoveryService.get(), &DiscoveryService::diagnosticsChanged, this,
                  [this](const DiscoveryDiagnostics &diagnostics) {
                      m_diagnostics = diagnosticsMap(
                          diagnostics, m_recentError.shown(diagnostics, RecentDiscoveryError::Clock::now()));
                      Q_EMIT diagnosticsChanged();
                  });
    Q_EMIT servicesChanged();

    startDetached(_startHistory(), "history start");
    startDetached(_loadLocalIpAddresses(), "local address lookup");
    startDetached(_loadReceiveDirectory(), "receive folder lookup");
    startDetached(_refreshStorageUsage(), "storage totals");
    startDetached(_startDiscovery(), "discovery start");
    startDetached(_startReceiver(), "receiver start");
    _startOfferPolling();
}

void DevicesPageState::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    _discoveryHintTimer.reset();
    _offerPollTimer.reset();
    disconnect(_deviceSubscription);
    disconnect(_taskSubscription);
    disconnect(_historySubscription);
    disconnect(m_diagnosticsSubscription);
    if (!m_started)
        return;
    startDetached(stopAndRelease(std::move(_discoveryService)), "discovery stop");
    startDetached(stopAndRelease(std::move(_transferService)), "transfer stop");
    _historyService->stop();
    _historyService.release()->deleteLater();
}

QCoro::Task<> DevicesPageState::_startHistory()
{
    co_await _historyService->start();
}

bool DevicesPageState::_isHiddenLocalAddress(const QString &address)
{
    return address.startsWith(QLatin1String("169.254.")) || address.startsWith(QLatin1String("198.18."))
           || address.startsWith(QLatin1String("198.19.")) || address == QLatin1String("0.0.0.0");
}

int DevicesPageState::_addressPriority(const QString &address)
{
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return 99;
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts.at(i).toInt(&ok);
        if (!ok)
            return 99;
    }
    if (numbers[0] == 192 && numbers[1] == 168)
        return 0;
    if (numbers[0] == 172 && numbers[1] >= 16 && numbers[1] <= 31)
        return 1;
    if (numbers[0] == 10)
        return 2;
    return 50;
}

std::optional<QString> DevicesPageState::_bestLocalAddress(const QStringList &addresses)
{
    // The first of the lowest priority: among equals the one reported first wins.
    const auto best = std::min_element(addresses.cbegin(), addresses.cend(), [](const QString &a, const QString &b) {
        return _addressPriority(a) < _addressPriority(b);
    });
    if (best == addresses.cend())
        return std::nullopt;
    return *best;
}

QCoro::Task<> DevicesPageState::_loadLocalIpAddresses()
{
    QPointer<DevicesPageState> guard(this);
    QStringList kept;
    for (const platform::Ipv4InterfaceAddress &entry : m_options.interfaces()) {
        const QString address = entry.address.toString();
        if (!_isHiddenLocalAddress(address))
            kept.append(address);
    }
    const std::optional<QString> best = _bestLocalAddress(kept);
    if (!_shown(guard))
        co_return;
    _localAddresses = best ? QStringList{*best} : QStringList{};
    Q_EMIT localAddressesChanged();
}

QCoro::Task<> DevicesPageState::_loadReceiveDirectory()
{
    QPointer<DevicesPageState> guard(this);
    const std::optional<QString> custom = co_await ReceiveDirectoryService::instance().customDirectoryPath();
    if (!_shown(guard))
        co_return;
    _customReceiveDirectory = custom;
    Q_EMIT customReceiveDirectoryChanged();
}

QCoro::Task<> DevicesPageState::_refreshStorageUsage()
{
    QPointer<DevicesPageState> guard(this);
    const StorageUsage usage = co_await _storageService->usage();
    if (!_shown(guard))
        co_return;
    _storageUsage = usage;
    Q_EMIT storageUsageChanged();
}

QCoro::Task<> DevicesPageState::_startDiscovery()
{
    QPointer<DevicesPageState> guard(this);
    std::optional<QString> failure;
    try {
        co_await _discoveryService->start();
    } catch (const SocketError &e) {
        failure = e.message();
    }
    if (!_shown(guard))
        co_return;
    if (failure) {
        m_discoveryFailure = *failure;
        _showListStatus();
        co_return;
    }
    m_discoveryRunning = true;
    // The search is told unless devices were heard already (then the line tells of them).
    if (_devices.isEmpty())
        _showListStatus();
    else
        _followLists();
    _discoveryHintTimer = std::make_unique<QTimer>();
    _discoveryHintTimer->setSingleShot(true);
    connect(_discoveryHintTimer.get(), &QTimer::timeout, this, [this] {
        if (m_disposed)
            return;
        m_discoveryHintDue = true;
        if (_devices.isEmpty())
            _showListStatus();
    });
    _discoveryHintTimer->start(m_options.discoveryHintDelay);
}

QCoro::Task<> DevicesPageState::_startReceiver()
{
    QPointer<DevicesPageState> guard(this);
    std::optional<QString> failure;
    try {
        co_await _transferService->start();
    } catch (const SocketError &e) {
        failure = e.message();
    }
    if (!_shown(guard))
        co_return;
    if (failure)
        _setStatus(QStringLiteral("无法启动文件接收服务：") + *failure);
    else
        Q_EMIT servicesChanged(); // the bound port is known now
}

void DevicesPageState::_startOfferPolling()
{
    _offerPollTimer = std::make_unique<QTimer>();
    connect(_offerPollTimer.get(), &QTimer::timeout, this, [this] {
        if (_pollingOffers || _devices.isEmpty())
            return;
        startDetached(_pollOffers(_devices), "offer poll");
    });
    _offerPollTimer->start(m_options.offerPollInterval);
}

QCoro::Task<> DevicesPageState::_pollOffers(QList<NearbyDevice> devices)
{
    QPointer<DevicesPageState> guard(this);
    _pollingOffers = true;
    HttpTransferService::OfferListing listing;
    try {
        listing = co_await _transferService->pollPullOffers(devices, _pullOffers);
    } catch (...) {
        if (guard)
            guard->_pollingOffers = false;
        throw;
    }
    if (!guard)
        co_return;
    _pollingOffers = false;
    if (m_disposed)
        co_return;
    // Offers this poll brings for the first time are news the line tells of, also over an
    // action's text; the same offers again change nothing.
    QSet<QString> polledIds;
    QList<PullOffer> arrived;
    for (const PullOffer &offer : std::as_const(listing.offers)) {
        polledIds.insert(offer.id);
        if (!m_polledOfferIds.contains(offer.id))
            arrived.append(offer);
    }
    m_polledOfferIds = std::move(polledIds);
    if (!sameOffers(listing.offers, _pullOffers))
        _setPullOffers(listing.offers, _offerCountsByPeer(listing.offers));
    if (arrived.isEmpty())
        co_return;
    _showListStatus();
    if (!m_windowActive)
        Q_EMIT offersArrivedUnseen(arrived);
}

QHash<QString, int> DevicesPageState::_offerCountsByPeer(const QList<PullOffer> &offers)
{
    QHash<QString, int> counts;
    for (const PullOffer &offer : offers)
        counts[offer.device.deviceId] += 1;
    return counts;
}

// ---- screen state -----------------------------------------------------------------------

void DevicesPageState::_setStatus(const QString &message)
{
    m_statusFollowsLists = false;
    if (_statusMessage == message)
        return;
    _statusMessage = message;
    Q_EMIT statusMessageChanged();
}

std::optional<QString> DevicesPageState::_listStatus() const
{
    if (!_pullOffers.isEmpty())
        return offersWaitingText(_pullOffers.size());
    if (!_devices.isEmpty())
        return devicesFoundText(_devices.size());
    if (m_discoveryFailure)
        return QStringLiteral("无法启动 UDP 发现：") + *m_discoveryFailure;
    if (m_discoveryHintDue)
        return kNoDeviceHint;
    if (m_discoveryRunning)
        return kSearchingText;
    return std::nullopt;
}

void DevicesPageState::_showListStatus()
{
    m_statusFollowsLists = true;
    const std::optional<QString> text = _listStatus();
    if (_statusMessage == text)
        return;
    _statusMessage = text;
    Q_EMIT statusMessageChanged();
}

void DevicesPageState::_followLists()
{
    if (m_statusFollowsLists)
        _showListStatus();
}

void DevicesPageState::_setPullOffers(QList<PullOffer> offers, QHash<QString, int> counts)
{
    _pullOffers = std::move(offers);
    _offerCounts = std::move(counts);
    m_offerModel->setOffers(_pullOffers);
    _publishDevices();
    Q_EMIT pullOffersChanged();
    _followLists();
}

std::optional<QString> DevicesPageState::_downloadOutcome(const QList<PullOffer> &offers) const
{
    qsizetype completed = 0;
    QStringList errors;
    for (const PullOffer &offer : offers) {
        const std::optional<TransferTask> task = _transferService->pullDownloadTask(offer.id);
        if (!task)
            continue;
        if (task->status == TransferStatus::completed)
            ++completed;
        else if (task->status == TransferStatus::failed)
            errors.append(task->errorMessageText());
    }
    if (errors.isEmpty() && completed == 0)
        return std::nullopt;
    if (errors.isEmpty())
        return offers.size() == 1 ? QStringLiteral("已接收 ") + offers.first().name
                                  : QStringLiteral("已接收 %1 个文件").arg(completed);
    if (completed == 0)
        return QStringLiteral("接收失败：") + errors.first();
    return QStringLiteral("已接收 %1 个文件，%2 个接收失败：%3")
        .arg(QString::number(completed), QString::number(errors.size()), errors.first());
}

void DevicesPageState::_publishDevices()
{
    m_deviceModel->setDevices(_devices, _offerCounts, Timestamp::now());
}

QVariantMap DevicesPageState::storageUsageMap() const
{
    return usageMap(_storageUsage);
}

QVariantMap DevicesPageState::offerCountsMap() const
{
    QVariantMap map;
    for (auto it = _offerCounts.cbegin(); it != _offerCounts.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QString DevicesPageState::deviceName() const
{
    return _discoveryService ? _discoveryService->deviceName() : QString();
}

QString DevicesPageState::deviceId() const
{
    return _discoveryService ? _discoveryService->deviceId() : QString();
}

int DevicesPageState::discoveryPort() const
{
    return _discoveryService ? _discoveryService->discoveryPort() : m_options.discovery.discoveryPort;
}

int DevicesPageState::transferPort() const
{
    return _transferService ? _transferService->port() : m_options.transfer.port;
}

QString DevicesPageState::formatBytes(qint64 bytes) const
{
    return presentation::formatBytes(bytes);
}

// ---- stream handlers --------------------------------------------------------------------

void DevicesPageState::_onDevices(const QList<NearbyDevice> &devices)
{
    _devices = devices;
    _publishDevices();
    _learnPeerNames(devices);
    Q_EMIT devicesChanged();
    _followLists();
    _diagnosticLogService->info(QStringLiteral("Device list updated"),
                                {{QStringLiteral("count"), LogValue(devices.size())}});
}

void DevicesPageState::_onTasks(const QList<TransferTask> &tasks)
{
    _tasks = tasks;
    m_taskModel->setTasks(tasks);
    if (m_notifier)
        m_notifier->onTasks(tasks);
    Q_EMIT tasksChanged();
    _updateReceiveStatus();
}

void DevicesPageState::_updateReceiveStatus()
{
    const auto isWaiting = [this](const TransferTask &task) { return m_taskModel->isWaiting(task.id); };
    if (const std::optional<QString> line = m_receiveLine.update(_tasks, isWaiting, _statusMessage))
        _setStatus(*line);
}

void DevicesPageState::_learnPeerNames(const QList<NearbyDevice> &devices)
{
    if (!m_peerNames.learn(devices))
        return;
    m_taskModel->setPeerNames(m_peerNames);
    m_historyModel->setPeerNames(m_peerNames);
    if (m_notifier)
        m_notifier->setPeerNames(m_peerNames);
}

void DevicesPageState::_onReceivedFiles(const QList<ReceivedFile> &files)
{
    _receivedFiles = files;
    m_historyModel->setFiles(files);
    Q_EMIT receivedFilesChanged();
}

// ---- sending ------------------------------------------------------------------------------

QCoro::Task<> DevicesPageState::_pickAndSend(NearbyDevice device)
{
    QPointer<DevicesPageState> guard(this);
    _setStatus(QStringLiteral("正在打开文件选择器"));
    std::optional<QStringList> picked;
    try {
        picked = co_await m_ui->pickFiles(kPickableExtensions);
    } catch (const RecoverableError &e) {
        if (_shown(guard))
            _setStatus(QStringLiteral("文件选择失败：") + e.message());
        co_return;
    }
    if (!_shown(guard))
        co_return;
    co_await _sendChosenFiles(picked.value_or(QStringList{}), device);
}

QCoro::Task<> DevicesPageState::_sendChosenFiles(QStringList chosen, NearbyDevice device)
{
    QPointer<DevicesPageState> guard(this);
    try {
        QStringList paths;
        for (const QString &path : chosen) {
            if (!path.isEmpty())
                paths.append(path);
        }
        if (paths.isEmpty()) {
            _setStatus(QStringLiteral("已取消选择文件"));
            co_return;
        }
        const qint64 total = co_await _totalFileBytes(paths);
        if (!_shown(guard))
            co_return;
        if (paths.size() >= kLargeBatch) {
            const bool confirmed = co_await _confirmLargeBatch(paths.size(), total);
            if (!_shown(guard))
                co_return;
            if (!confirmed) {
                _setStatus(QStringLiteral("已取消批量发送"));
                co_return;
            }
        }
        co_await _transferService->sendFiles(paths, device);
        if (!_shown(guard))
            co_return;
        _setStatus(QStringLiteral("已加入 %1 个文件到传输队列，共 %2")
                       .arg(paths.size())
                       .arg(presentation::formatBytes(total)));
    } catch (const RecoverableError &e) {
        if (_shown(guard))
            _setStatus(QStringLiteral("文件选择失败：") + e.message());
    }
}

QCoro::Task<bool> DevicesPageState::_confirmLargeBatch(qsizetype count, qint64 total)
{
    if (m_disposed)
        co_return false;
    const QString message = QStringLiteral("已选择 %1 个图片或视频，共 %2。Ferlox 会逐个排队传输，过程中请尽量保持两个设备在前台并连接同一网络。")
                                .arg(count)
                                .arg(presentation::formatBytes(total));
    const std::optional<bool> answer = co_await m_ui->confirmLargeBatch(QStringLiteral("发送大量文件？"), message);
    co_return answer.value_or(false);
}

QCoro::Task<qint64> DevicesPageState::_totalFileBytes(QStringList files)
{
    // Sizes come from the file system's metadata; a file gone since it was picked adds 0.
    co_return co_await runOnPool([files] {
        qint64 total = 0;
        for (const QString &file : files) {
            const QFileInfo info(file);
            if (info.isFile())
                total += info.size();
        }
        return total;
    });
}

QCoro::Task<> DevicesPageState::_retryFailedTransfers()
{
    QPointer<DevicesPageState> guard(this);
    const QList<TransferTask> snapshot = _tasks;
    int count = 0;
    for (const TransferTask &task : snapshot) {
        if (!presentation::isRetryable(task))
            continue;
        ++count;
        co_await _transferService->resume(task.id);
        if (!_shown(guard))
            co_return;
    }
    _setStatus(count > 0 ? QStringLiteral("已重试 %1 个失败任务").arg(count)
                         : QStringLiteral("没有可重试的失败发送任务"));
}

// ---- offers -------------------------------------------------------------------------------

QCoro::Task<> DevicesPageState::_acceptOffersFromDevice(NearbyDevice device)
{
    QPointer<DevicesPageState> guard(this);
    _setStatus(QStringLiteral("正在从 ") + device.name + QStringLiteral(" 查询待接收文件"));
    try {
        const QList<PullOffer> offers = co_await _transferService->listPullOffers({device});
        if (!_shown(guard))
            co_return;
        if (!offers.isEmpty())
            _setStatus(QStringLiteral("已确认接收 %1 个文件，正在下载").arg(offers.size()));
        for (const PullOffer &offer : offers) {
            co_await _transferService->acceptPullOffer(offer);
            if (!_shown(guard))
                co_return;
        }
        // This device's count goes to 0, and every count below 1 leaves the map.
        QHash<QString, int> counts;
        for (auto it = _offerCounts.cbegin(); it != _offerCounts.cend(); ++it) {
            if (it.key() != device.deviceId && it.value() >= 1)
                counts.insert(it.key(), it.value());
        }
        _setPullOffers(withoutDevice(_pullOffers, device.deviceId), counts);
        if (offers.isEmpty())
            _setStatus(QStringLiteral("未在 %1:%2 找到待接收文件").arg(device.host, QString::number(device.port)));
        else if (const std::optional<QString> outcome = _downloadOutcome(offers))
            _setStatus(*outcome);
    } catch (const RecoverableError &e) {
        if (_shown(guard))
            _setStatus(QStringLiteral("接收失败：") + e.message());
    }
}

QCoro::Task<> DevicesPageState::_acceptPullOffer(PullOffer offer)
{
    QPointer<DevicesPageState> guard(this);
    _setStatus(QStringLiteral("正在接收 ") + offer.name);
    try {
        co_await _transferService->acceptPullOffer(offer);
        if (!_shown(guard))
            co_return;
        const QList<PullOffer> remaining = withoutOffer(_pullOffers, offer.id);
        _setPullOffers(remaining, _offerCountsByPeer(remaining));
        if (const std::optional<QString> outcome = _downloadOutcome({offer}))
            _setStatus(*outcome);
    } catch (const RecoverableError &e) {
        if (_shown(guard))
            _setStatus(QStringLiteral("接收失败：") + e.message());
    }
}

QCoro::Task<> DevicesPageState::_rejectPullOffer(PullOffer offer)
{
    QPointer<DevicesPageState> guard(this);
    co_await _transferService->rejectPullOffer(offer);
    if (!_shown(guard))
        co_return;
    const QList<PullOffer> remaining = withoutOffer(_pullOffers, offer.id);
    _setPullOffers(remaining, _offerCountsByPeer(remaining));
    _setStatus(QStringLiteral("已拒绝 ") + offer.name);
}

// ---- files, probe, settings, history --------------------------------------------------------

QCoro::Task<> DevicesPageState::_shareFile(QString path)
{
    QPointer<DevicesPageState> guard(this);
    try {
        co_await FileShareService::instance().share(path);
    } catch (const RecoverableError &e) {
        if (_shown(guard))
            _setStatus(QStringLiteral("导出失败：") + e.message());
    }
}

QCoro::Task<> DevicesPageState::_showProbeDialog()
{
    QPointer<DevicesPageState> guard(this);
    const std::optional<QString> typed = co_await m_ui->askProbeAddress();
    if (!_shown(guard) || !typed)
        co_return;
    const QString address = typed->trimmed();
    if (address.isEmpty())
        co_return;
    try {
        co_await _discoveryService->probeHost(address);
        if (_shown(guard))
            _setStatus(QStringLiteral("已添加 ") + address + QStringLiteral("，并发送探测包"));
    } catch (const RecoverableError &e) {
        if (!_shown(guard))
            co_return;
        if (e.kind() == RecoverableError::Kind::Format)
            _setStatus(e.message());
        else if (e.kind() == RecoverableError::Kind::Socket)
            _setStatus(QStringLiteral("探测失败：") + e.message());
        else
            throw;
    }
}

void DevicesPageState::_openSettings()
{
    if (!_discoveryService)
        return;
    SettingsSheetInput input;
    input.deviceName = _discoveryService->deviceName();
    input.deviceId = _discoveryService->deviceId();
    input.discoveryPort = _discoveryService->discoveryPort();
    input.transferPort = static_cast<quint16>(_transferService->port());
    if (_storageUsage)
        input.receiveDirectoryPath = _storageUsage->directoryPath;
    input.customDirectoryPath = _customReceiveDirectory;
    m_ui->showSettings(input);
}

QCoro::Task<> DevicesPageState::_exportDiagnostics()
{
    QPointer<DevicesPageState> guard(this);
    try {
        const QString path = co_await _diagnosticLogService->exportLog();
        if (!guard)
            co_return;
        co_await FileShareService::instance().share(path);
        if (_shown(guard))
            _setStatus(QStringLiteral("已导出诊断日志"));
    } catch (const RecoverableError &e) {
        if (_shown(guard))
            _setStatus(QStringLiteral("导出诊断日志失败：") + e.message());
    }
}

QCoro::Task<> DevicesPageState::_openReceiveDirectory()
{
    QPointer<DevicesPageState> guard(this);
    std::optional<StorageUsage> usage = _storageUsage;
    if (!usage) {
        usage = co_await _storageService->usage();
        if (!guard)
            co_return;
    }
    co_await FileOpenerService::instance().reveal(usage->directoryPath);
}

QCoro::Task<> DevicesPageState::_resetReceiveDirectory()
{
    QPointer<DevicesPageState> guard(this);
    co_await ReceiveDirectoryService::instance().clearCustomDirectoryPath();
    if (!_shown(guard))
        co_return;
    co_await _loadReceiveDirectory();
    if (!_shown(guard))
        co_return;
    co_await _refreshStorageUsage();
    if (_shown(guard))
        _setStatus(QStringLiteral("已恢复默认接收目录"));
}

QCoro::Task<> DevicesPageState::_chooseReceiveDirectory()
{
    QPointer<DevicesPageState> guard(this);
    const std::optional<QString> picked = co_await m_ui->pickFolder();
    if (!_shown(guard) || !picked || picked->trimmed().isEmpty())
        co_return;
    co_await ReceiveDirectoryService::instance().setCustomDirectoryPath(*picked);
    if (!_shown(guard))
        co_return;
    co_await _loadReceiveDirectory();
    if (!_shown(guard))
        co_return;
    co_await _refreshStorageUsage();
    if (_shown(guard))
        _setStatus(QStringLiteral("接收目录已改为 ") + *picked);
}

QCoro::Task<> DevicesPageState::_openHistory()
{
    QPointer<DevicesPageState> guard(this);
    co_await _refreshStorageUsage();
    if (_shown(guard))
        m_ui->showHistory();
}

QCoro::Task<> DevicesPageState::_openTroubleshooting()
{
    co_await m_ui->showTroubleshooting();
}

QCoro::Task<> DevicesPageState::_clearHistory()
{
    QPointer<DevicesPageState> guard(this);
    co_await _historyService->clear();
    if (!_shown(guard))
        co_return;
    co_await _refreshStorageUsage();
    if (_shown(guard))
        m_ui->closeHistory();
}

QCoro::Task<std::optional<StorageUsage>> DevicesPageState::_clearTemporaryFiles()
{
    QPointer<DevicesPageState> guard(this);
    std::optional<RecoverableError> failure;
    int removed = 0;
    try {
        removed = co_await _storageService->clearTemporaryFiles();
        if (!_shown(guard))
            co_return std::nullopt;
        co_await _refreshStorageUsage();
    } catch (const RecoverableError &e) {
        failure = RecoverableError(e.kind(), QStringLiteral("清理临时文件失败：") + e.message());
    }
    if (!_shown(guard))
        co_return std::nullopt;
    if (failure) {
        // The sheet keeps its list and totals and shows this text too.
        _setStatus(failure->message());
        throw *failure;
    }
    _setStatus(QStringLiteral("已清理 %1 个临时文件").arg(removed));
    co_return _storageUsage;
}

QCoro::Task<std::optional<StorageUsage>> DevicesPageState::_deleteHistoryFile(QString path)
{
    QPointer<DevicesPageState> guard(this);
    // The name the file is stored under, which the history sheet shows.
    QString fileName = QFileInfo(path).fileName();
    for (const ReceivedFile &file : std::as_const(_receivedFiles)) {
        if (file.path == path) {
            fileName = HistoryListModel::savedNameOf(file);
            break;
        }
    }
    std::optional<RecoverableError> failure;
    bool deleted = false;
    try {
        deleted = co_await _storageService->deleteFile(path);
        if (!_shown(guard))
            co_return std::nullopt;
        co_await _historyService->removeByPath(path);
        if (!_shown(guard))
            co_return std::nullopt;
        co_await _refreshStorageUsage();
    } catch (const RecoverableError &e) {
        failure = RecoverableError(e.kind(), QStringLiteral("删除失败：") + e.message());
    }
    if (!_shown(guard))
        co_return std::nullopt;
    if (failure) {
        // The sheet keeps the entry and the totals and shows this text too.
        _setStatus(failure->message());
        throw *failure;
    }
    _setStatus(deleted ? QStringLiteral("已删除 ") + fileName : QStringLiteral("文件已不存在"));
    co_return _storageUsage;
}

// ---- invokables -----------------------------------------------------------------------------

std::optional<NearbyDevice> DevicesPageState::_deviceById(const QString &deviceId) const
{
    for (const NearbyDevice &device : _devices) {
        if (device.deviceId == deviceId)
            return device;
    }
    return std::nullopt;
}

std::optional<PullOffer> DevicesPageState::_offerById(const QString &offerId) const
{
    for (const PullOffer &offer : _pullOffers) {
        if (offer.id == offerId)
            return offer;
    }
    return std::nullopt;
}

namespace {
QCoro::Task<> nothing()
{
    co_return;
}

QCoro::Task<std::optional<StorageUsage>> noUsage()
{
    co_return std::nullopt;
}

// The new totals for the history sheet, or {failed: true, error: text} when the action
// failed with a recoverable error (the sheet then keeps its list and totals).
QCoro::Task<QVariant> usageResult(QCoro::Task<std::optional<StorageUsage>> task)
{
    QVariant result;
    try {
        result = usageMap(co_await std::move(task));
    } catch (const RecoverableError &e) {
        result = QVariantMap{{QStringLiteral("failed"), true}, {QStringLiteral("error"), e.message()}};
    } catch (const std::exception &e) {
        qCWarning(lcDevicesPage) << "history action ended with an error:" << e.what();
    }
    co_return result;
}
} // namespace

QCoro::QmlTask DevicesPageState::_action(const std::function<QCoro::Task<>()> &start, const char *what)
{
    // Each action needs the services: before initState and after dispose it does nothing.
    if (!m_started || m_disposed)
        return nothing();
    return screenAction(start(), what);
}

QCoro::QmlTask DevicesPageState::pickAndSend(const QString &deviceId)
{
    const auto device = _deviceById(deviceId);
    if (!device)
        return nothing();
    return _action([&] { return _pickAndSend(*device); }, "send");
}

QCoro::QmlTask DevicesPageState::sendDroppedFiles(const QString &deviceId, const QList<QUrl> &urls)
{
    const auto device = _deviceById(deviceId);
    if (!device)
        return nothing();
    QStringList paths;
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    if (paths.isEmpty())
        return nothing();
    return _action([&] { return _sendChosenFiles(paths, *device); }, "send dropped files");
}

QCoro::QmlTask DevicesPageState::acceptOffersFromDevice(const QString &deviceId)
{
    const auto device = _deviceById(deviceId);
    if (!device)
        return nothing();
    return _action([&] { return _acceptOffersFromDevice(*device); }, "accept from device");
}

QCoro::QmlTask DevicesPageState::acceptPullOffer(const QString &offerId)
{
    const auto offer = _offerById(offerId);
    if (!offer)
        return nothing();
    return _action([&] { return _acceptPullOffer(*offer); }, "accept offer");
}

QCoro::QmlTask DevicesPageState::rejectPullOffer(const QString &offerId)
{
    const auto offer = _offerById(offerId);
    if (!offer)
        return nothing();
    return _action([&] { return _rejectPullOffer(*offer); }, "reject offer");
}

QCoro::QmlTask DevicesPageState::shareFile(const QString &path)
{
    return _action([&] { return _shareFile(path); }, "share");
}

QCoro::QmlTask DevicesPageState::showProbeDialog()
{
    return _action([&] { return _showProbeDialog(); }, "probe");
}

void DevicesPageState::openSettings()
{
    if (m_started && !m_disposed)
        _openSettings();
}

QCoro::QmlTask DevicesPageState::openHistory()
{
    return _action([&] { return _openHistory(); }, "open history");
}

QCoro::QmlTask DevicesPageState::retryFailedTransfers()
{
    return _action([&] { return _retryFailedTransfers(); }, "retry");
}

QCoro::QmlTask DevicesPageState::pauseTask(const QString &taskId)
{
    return _action([&] { return _transferService->pause(taskId); }, "pause");
}

QCoro::QmlTask DevicesPageState::resumeTask(const QString &taskId)
{
    return _action([&] { return _transferService->resume(taskId); }, "resume");
}

QCoro::QmlTask DevicesPageState::cancelTask(const QString &taskId)
{
    return _action([&] { return _transferService->cancel(taskId); }, "cancel");
}

void DevicesPageState::clearCompletedTasks()
{
    if (m_started && !m_disposed)
        _transferService->clearCompletedTasks();
}

QCoro::QmlTask DevicesPageState::revealFile(const QString &path)
{
    return _action([&] { return FileOpenerService::instance().reveal(path); }, "reveal");
}

QCoro::QmlTask DevicesPageState::exportDiagnostics()
{
    return _action([&] { return _exportDiagnostics(); }, "export diagnostics");
}

QCoro::QmlTask DevicesPageState::openReceiveDirectory()
{
    return _action([&] { return _openReceiveDirectory(); }, "open receive folder");
}

QCoro::QmlTask DevicesPageState::resetReceiveDirectory()
{
    return _action([&] { return _resetReceiveDirectory(); }, "reset receive folder");
}

QCoro::QmlTask DevicesPageState::chooseReceiveDirectory()
{
    return _action([&] { return _chooseReceiveDirectory(); }, "choose receive folder");
}

QCoro::QmlTask DevicesPageState::openTroubleshooting()
{
    return _action([&] { return _openTroubleshooting(); }, "troubleshooting");
}

QCoro::QmlTask DevicesPageState::clearHistory()
{
    return _action([&] { return _clearHistory(); }, "clear history");
}

QCoro::QmlTask DevicesPageState::clearTemporaryFiles()
{
    if (!m_started || m_disposed)
        return usageResult(noUsage());
    return usageResult(_clearTemporaryFiles());
}

QCoro::QmlTask DevicesPageState::deleteHistoryFile(const QString &path)
{
    if (!m_started || m_disposed)
        return usageResult(noUsage());
    return usageResult(_deleteHistoryFile(path));
}

} // namespace ferlox
