/*
 * Connects the discovery and transfer services to the home screen. Snapshots of devices and tasks
 * arrive through subscribe(), are kept here and go on to the list models, the notifier and the
 * status line; the user's actions come in through the invokables, which start coroutines that
 * send, probe, remove or retry. A coroutine that needs the page after a co_await holds a QPointer
 * guard and asks _shown first, since the page may have gone meanwhile. stop() ends the live state
 * that timer and model handlers check, then drops timers and subscriptions.
 */
#include "features/devices/devices_controller.h"

#include "app/receive_notifier.h"
#include "features/devices/device_presentation.h"
#include "features/devices/page_ui.h"
#include "features/transfer/task_presentation.h"
#include "services/context/app_context.h"
#include "services/context/batch_send.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/transfer/receiver_probe.h"
#include "support/async.h"
#include "support/errors.h"
#include "support/event_stream.h"

#include <QDBusConnection>
#include <algorithm>

namespace ferlox {

// Handed to the file picker by _pickAndSend. A chosen folder does not pass through this list,
// which is why _confirmLargeBatch words the two cases differently.
const QStringList DevicesController::kPickableExtensions{
    QStringLiteral("avi"), QStringLiteral("flv"), QStringLiteral("m4v"), QStringLiteral("mkv"),
    QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("mpeg"), QStringLiteral("webm"),
    QStringLiteral("wmv"), QStringLiteral("bmp"), QStringLiteral("gif"), QStringLiteral("jpeg"),
    QStringLiteral("jpg"), QStringLiteral("png")};

namespace {

// How often the cards' "N 秒前在线" is worked out again between announcements.
constexpr std::chrono::seconds kPresenceRefresh{1};

const QString kSearchingText = QStringLiteral("正在搜索附近设备");
const QString kNoDeviceHint = QStringLiteral("暂未发现附近设备，可手动输入对方 IP 连接");

QString devicesFoundText(qsizetype count)
{
    return QStringLiteral("已发现 %1 台附近设备").arg(count);
}

} // namespace

DevicesController::DevicesController(AppContext &context, StatusLine &status, PageUi &ui, Options options,
                                     QObject *parent)
    : FeatureController(context, status, ui, parent),
      _options(std::move(options)),
      _deviceModel(new DeviceListModel(this)),
      _taskModel(new TaskListModel(this))
{
    // Made only when the option asks for it, so the other uses of _notifier test it for null
    // first. The empty Reveal leaves the notifier its default way to show a file.
    if (_options.desktopNotifications)
        _notifier = new ReceiveNotifier(QDBusConnection::sessionBus(), {}, ReceiveNotifier::kGroupWindow, this);
    // The receive line depends on which tasks the model counts as waiting, so a change there works
    // it out again from the tasks last received.
    connect(_taskModel, &TaskListModel::waitingChanged, this, [this] {
        if (isLive())
            _updateReceiveStatus();
    });
    connect(_taskModel, &TaskListModel::offerWentUnanswered, this, [this] {
        if (isLive())
            _status.set(StatusKind::Info, QString::fromUtf8(presentation::kOfferUnansweredNote));
    });
    // Only the interval is set here; _onDevices starts the timer once there is a device whose "N
    // 秒前在线" has to move on.
    _presenceTimer.setInterval(kPresenceRefresh);
    connect(&_presenceTimer, &QTimer::timeout, this, [this] {
        if (isLive())
            _publishDevices();
    });
}

void DevicesController::setNotificationsSuppressed(bool suppressed)
{
    // Without this return a repeated value would emit the change signal again for nothing.
    if (suppressed == _notificationsSuppressed)
        return;
    _notificationsSuppressed = suppressed;
    if (_notifier)
        _notifier->setSuppressed(suppressed);
    Q_EMIT notificationsSuppressedChanged();
}

// Returns a copy, so the caller can keep it across a co_await while _devices is replaced. Empty
// when the device has left the list, as when a card is used just after its device went away.
std::optional<NearbyDevice> DevicesController::deviceById(const QString &deviceId) const
{
    for (const NearbyDevice &device : _devices) {
        if (device.deviceId == deviceId)
            return device;
    }
    return std::nullopt;
}

void DevicesController::setOfferCounts(const QHash<QString, int> &counts)
{
    _offerCounts = counts;
    _publishDevices();
}

// The order is the precedence: listed devices outrank a failed start, and the hint outranks the
// search text, which would otherwise hide it because _discoveryRunning stays true after the hint
// falls due. Empty before discovery has either started or failed.
std::optional<StatusText> DevicesController::listStatus() const
{
    if (!_devices.isEmpty())
        return StatusText{StatusKind::Info, devicesFoundText(_devices.size())};
    if (_discoveryFailure)
        return StatusText{StatusKind::Error, QStringLiteral("无法启动 UDP 发现：") + *_discoveryFailure};
    if (_discoveryHintDue)
        return StatusText{StatusKind::Info, kNoDeviceHint};
    if (_discoveryRunning)
        return StatusText{StatusKind::Progress, kSearchingText};
    return std::nullopt;
}

// ---- start-up -------------------------------------------------------------------------

void DevicesController::subscribe()
{
    // The qualified name is needed: inside this method a plain subscribe would find the member
    // itself. The connections are kept for stop() to disconnect.
    _deviceSubscription = ferlox::subscribe(_context.discovery(), &DiscoveryService::devicesChanged, this,
                                            [this](const QList<NearbyDevice> &devices) { _onDevices(devices); });
    _taskSubscription = ferlox::subscribe(&_context.transfer(), &TransferService::tasksChanged, this,
                                          [this](const QList<TransferTask> &tasks) { _onTasks(tasks); });
}

void DevicesController::stop()
{
    // Comes first, so that a handler that checks isLive already does nothing while the rest is
    // taken down. Resetting the hint timer destroys it, and its pending timeout with it.
    setLive(false);
    _discoveryHintTimer.reset();
    _presenceTimer.stop();
    disconnect(_deviceSubscription);
    disconnect(_taskSubscription);
}

bool DevicesController::_isHiddenLocalAddress(const QString &address)
{
    return address.startsWith(QLatin1String("169.254.")) || address.startsWith(QLatin1String("198.18."))
           || address.startsWith(QLatin1String("198.19.")) || address == QLatin1String("0.0.0.0");
}

int DevicesController::_addressPriority(const QString &address)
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

std::optional<QString> DevicesController::_bestLocalAddress(const QStringList &addresses)
{
    // The first of the lowest priority: among equals the one reported first wins.
    const auto best = std::min_element(addresses.cbegin(), addresses.cend(), [](const QString &a, const QString &b) {
        return _addressPriority(a) < _addressPriority(b);
    });
    // min_element returns the end for an empty list, which must not be dereferenced.
    if (best == addresses.cend())
        return std::nullopt;
    return *best;
}

QCoro::Task<> DevicesController::loadLocalIpAddresses()
{
    QPointer<FeatureController> guard(this);
    QStringList kept;
    for (const platform::Ipv4InterfaceAddress &entry : _options.interfaces()) {
        const QString address = entry.address.toString();
        if (!_isHiddenLocalAddress(address))
            kept.append(address);
    }
    const std::optional<QString> best = _bestLocalAddress(kept);
    if (!_shown(guard))
        co_return;
    // Holds one address at most; an empty list tells the screen that no address was worth showing.
    _localAddresses = best ? QStringList{*best} : QStringList{};
    Q_EMIT localAddressesChanged();
}

QCoro::Task<> DevicesController::startDiscovery()
{
    QPointer<FeatureController> guard(this);
    std::optional<QString> failure;
    try {
        co_await _context.discovery()->start();
    } catch (const SocketError &e) {
        // Only a SocketError becomes a text for the user; other exceptions leave the coroutine.
        failure = e.message();
    }
    if (!_shown(guard))
        co_return;
    if (failure) {
        // Set before showLists, so that listStatus already gives the error. The return keeps the
        // hint timer from starting for a search that is not running.
        _discoveryFailure = *failure;
        _status.showLists();
        co_return;
    }
    _discoveryRunning = true;
    // The search is told unless devices were heard already (then the line tells of them).
    if (_devices.isEmpty())
        _status.showLists();
    else
        _status.followLists();
    // Gives the search some time before the user is told to type an address; the delay comes from
    // the options.
    _discoveryHintTimer = std::make_unique<QTimer>();
    _discoveryHintTimer->setSingleShot(true);
    connect(_discoveryHintTimer.get(), &QTimer::timeout, this, [this] {
        if (!isLive())
            return;
        // Set even when devices are listed: should the list become empty later, listStatus then
        // gives the hint instead of the search text.
        _discoveryHintDue = true;
        if (_devices.isEmpty())
            _status.showLists();
    });
    _discoveryHintTimer->start(_options.discoveryHintDelay);
}

QCoro::Task<> DevicesController::startReceiver()
{
    QPointer<FeatureController> guard(this);
    // The failure is carried out of the handler because C++ allows no co_await inside a catch
    // block, and the probe below needs one.
    std::optional<QString> failure;
    try {
        co_await _context.transfer().start();
    } catch (const SocketError &e) {
        failure = e.message();
    }
    if (!_shown(guard))
        co_return;
    if (!failure) {
        Q_EMIT receiverStarted();
        co_return;
    }
    // The port may be held by this computer's own receiver running without a window: then
    // files keep arriving through it, and the window's note says so instead of an error
    // (the status line goes on telling of the devices).
    const quint16 port = _context.options().transfer.port;
    bool background = false;
    // Asks the loopback address whether a Ferlox receiver answers on the port. Port 0 names no
    // fixed port to ask, so the failure is then told directly.
    if (port != 0)
        background = co_await answersAsFerloxReceiver(QStringLiteral("127.0.0.1"), port);
    if (!_shown(guard))
        co_return;
    if (background) {
        _context.log().info(QStringLiteral("A Ferlox receiver already runs on this computer; the window uses it"),
                            {{QStringLiteral("port"), LogValue(static_cast<int>(port))}});
        _usesBackgroundReceiver = true;
        // Takes the addresses unfiltered, hidden ones included, because they serve to recognise
        // this computer's own announcements and not to be shown.
        for (const platform::Ipv4InterfaceAddress &entry : _options.interfaces())
            _thisComputersAddresses.insert(entry.address.toString());
        Q_EMIT usesBackgroundReceiverChanged();
        // Filters the last heard list again now that the addresses are known, so this computer's
        // own entry goes at once and not with the next announcement.
        _onDevices(_heardDevices);
    } else {
        _status.set(StatusKind::Error, QStringLiteral("无法启动文件接收服务：") + *failure);
    }
}

// ---- stream handlers --------------------------------------------------------------------

void DevicesController::_onDevices(const QList<NearbyDevice> &devices)
{
    // Kept unfiltered, because startReceiver runs it through here once more after it has learned
    // this computer's addresses.
    _heardDevices = devices;
    // The receiver that runs beside the window announces itself too; it is this computer.
    _devices = devices;
    const quint16 port = _context.options().transfer.port;
    // Port and host must both match: another computer on the same port stays listed, and so does a
    // device at this computer's address on a different port. While the address set is empty,
    // nothing is removed.
    _devices.removeIf([this, port](const NearbyDevice &device) {
        return device.port == port && _thisComputersAddresses.contains(device.host);
    });
    _publishDevices();
    // The timer runs only while there are rows to refresh. An active one is left alone, since
    // starting it again with each announcement would keep pushing the next refresh back.
    if (_devices.isEmpty())
        _presenceTimer.stop();
    else if (!_presenceTimer.isActive() && isLive())
        _presenceTimer.start();
    _learnPeerNames(devices);
    // Comes after the model and the names are up to date, so that a listener reading them finds
    // the new state.
    Q_EMIT devicesChanged();
    _status.followLists();
    _context.log().info(QStringLiteral("Device list updated"), {{QStringLiteral("count"), LogValue(devices.size())}});
}

void DevicesController::_publishDevices()
{
    // Shared by new snapshots, new offer counts and the one-second timer, each time with the
    // current clock, as the model works out the last-seen text from now.
    _deviceModel->setDevices(_devices, _offerCounts, Timestamp::now());
}

void DevicesController::_onTasks(const QList<TransferTask> &tasks)
{
    // Stored before setTasks, so that a waitingChanged emitted from there already finds the new
    // list in _updateReceiveStatus. That method runs after setTasks, because it asks the model
    // which tasks are waiting.
    _tasks = tasks;
    _taskModel->setTasks(tasks);
    if (_notifier)
        _notifier->onTasks(tasks);
    Q_EMIT tasksChanged();
    _updateReceiveStatus();
}

void DevicesController::_updateReceiveStatus()
{
    const auto isWaiting = [this](const TransferTask &task) { return _taskModel->isWaiting(task.id); };
    // An empty result leaves the status line as it is. The current status goes in because the
    // receive line's decision takes it into account.
    if (const std::optional<QString> line = _receiveLine.update(_tasks, isWaiting, _status.current()))
        _status.set(_receiveLine.kind(), *line);
}

void DevicesController::_learnPeerNames(const QList<NearbyDevice> &devices)
{
    // When learn reports nothing new, the model, the notifier and the signal's listeners are
    // spared an update.
    if (!_peerNames.learn(devices))
        return;
    _taskModel->setPeerNames(_peerNames);
    if (_notifier)
        _notifier->setPeerNames(_peerNames);
    Q_EMIT peerNamesLearned(_peerNames);
}

// ---- sending ------------------------------------------------------------------------------

QCoro::Task<> DevicesController::_pickAndSend(NearbyDevice device)
{
    // device is a parameter by value, so the coroutine owns its copy while the picker is open and
    // the device list goes on changing.
    QPointer<FeatureController> guard(this);
    _status.set(StatusKind::Progress, QStringLiteral("正在打开文件选择器"));
    std::optional<QStringList> picked;
    try {
        picked = co_await _ui.pickFiles(kPickableExtensions);
    } catch (const RecoverableError &e) {
        if (_shown(guard))
            _status.set(StatusKind::Error, QStringLiteral("文件选择失败：") + e.message());
        co_return;
    }
    if (!_shown(guard))
        co_return;
    // A picker closed without a choice becomes an empty list, which _sendChosenFiles answers with
    // "已取消选择文件".
    co_await _sendChosenFiles(picked.value_or(QStringList{}), device);
}

QCoro::Task<> DevicesController::_pickFolderAndSend(NearbyDevice device)
{
    QPointer<FeatureController> guard(this);
    _status.set(StatusKind::Progress, QStringLiteral("正在打开文件夹选择器"));
    std::optional<QString> picked;
    try {
        picked = co_await _ui.pickFolder();
    } catch (const RecoverableError &e) {
        if (_shown(guard))
            _status.set(StatusKind::Error, QStringLiteral("文件夹选择失败：") + e.message());
        co_return;
    }
    if (!_shown(guard))
        co_return;
    // A folder travels as a list of one path; SendList::build turns it into the files to send.
    co_await _sendChosenFiles(picked ? QStringList{*picked} : QStringList{}, device);
}

// The common end of the file picker, the folder picker and dropped files: count, confirm when
// large, queue, then report. Both parameters are copies, as the caller's own may be gone after the
// first co_await.
QCoro::Task<> DevicesController::_sendChosenFiles(QStringList chosen, NearbyDevice device)
{
    QPointer<FeatureController> guard(this);
    try {
        if (BatchSend::chosenPaths(chosen).isEmpty()) {
            _status.set(StatusKind::Info, QStringLiteral("已取消选择文件"));
            co_return;
        }
        // A chosen folder is counted off the main thread; the count shows while it grows.
        const SendList list = co_await SendList::build(chosen, [this, guard](qint64 counted) {
            // The count can still be reported after the page has gone, so the callback carries its
            // own copy of the guard.
            if (_shown(guard))
                _status.set(StatusKind::Progress, QStringLiteral("正在统计文件：%1 个").arg(counted));
        });
        if (!_shown(guard))
            co_return;
        // Differs from the cancelled case above: something was chosen, but counting found no file
        // to send.
        if (list.items.isEmpty()) {
            _status.set(StatusKind::Info, QStringLiteral("所选文件夹中没有可发送的文件"));
            co_return;
        }
        // A list of exactly kLargeBatch files is already asked about. list lives in this
        // coroutine, so the reference given to _confirmLargeBatch holds while the dialog is open.
        if (list.items.size() >= kLargeBatch) {
            const bool confirmed = co_await _confirmLargeBatch(list);
            if (!_shown(guard))
                co_return;
            if (!confirmed) {
                _status.set(StatusKind::Info, QStringLiteral("已取消批量发送"));
                co_return;
            }
        }
        const BatchSend batch;
        co_await batch.run(_context.transfer(), list.items, device);
        if (!_shown(guard))
            co_return;
        // Left-out entries turn the line into an error although the other files were queued, so
        // that the user notices them.
        _status.set(list.skipped.isEmpty() ? StatusKind::Info : StatusKind::Error, _queuedText(list));
    } catch (const RecoverableError &e) {
        if (_shown(guard))
            _status.set(StatusKind::Error, QStringLiteral("文件选择失败：") + e.message());
    }
}

QString DevicesController::_queuedText(const SendList &list)
{
    // Three files of 1536 bytes in total read "已加入 3 个文件到传输队列，共 1.5 KB".
    QString text = QStringLiteral("已加入 %1 个文件到传输队列，共 %2")
                       .arg(list.items.size())
                       .arg(presentation::formatBytes(list.totalBytes));
    // The entry is filled in last, because a "%1" inside a file name would be taken for a place
    // marker by a later arg.
    if (!list.skipped.isEmpty()) {
        // Each left-out entry is in the diagnostic log; the line names the first.
        text += QStringLiteral("；%1 项未发送（无法读取或为链接），如 %2")
                    .arg(list.skipped.size())
                    .arg(list.skipped.first());
        for (const QString &line : list.skipped)
            DiagnosticLogService::instance().warning(QStringLiteral("Not sent"), {{QStringLiteral("entry"), line}});
    }
    return text;
}

QCoro::Task<bool> DevicesController::_confirmLargeBatch(const SendList &list)
{
    // Counts as a refusal; the caller finds the page gone and returns without a message.
    if (!isLive())
        co_return false;
    // Picked files passed the picture/video filter; a folder is taken whole, any kind of file.
    const QString what = list.hasFolder ? QStringLiteral("个文件") : QStringLiteral("个图片或视频");
    // The first arg fills %1; the call with two arguments fills %2 and %3 in one pass.
    const QString message = QStringLiteral("已选择 %1 %2，共 %3。Ferlox 会逐个排队传输，过程中请尽量保持两个设备在前台并连接同一网络。")
                                .arg(list.items.size())
                                .arg(what, presentation::formatBytes(list.totalBytes));
    const std::optional<bool> answer = co_await _ui.confirmLargeBatch(QStringLiteral("发送大量文件？"), message);
    // A dialog closed without an answer counts as no, so a large batch needs a clear yes.
    co_return answer.value_or(false);
}

QCoro::Task<> DevicesController::_retryFailedTransfers()
{
    QPointer<FeatureController> guard(this);
    // _onTasks can replace _tasks during each co_await below, which would pull the list from under
    // the loop. The copy also fixes which tasks are looked at: one that fails meanwhile is not
    // retried in this round.
    const QList<TransferTask> snapshot = _tasks;
    int count = 0;
    for (const TransferTask &task : snapshot) {
        if (!presentation::isRetryable(task))
            continue;
        ++count;
        co_await _context.transfer().resume(task.id);
        if (!_shown(guard))
            co_return;
    }
    // Both texts name failed tasks and have always been drawn as errors.
    _status.set(StatusKind::Error, count > 0 ? QStringLiteral("已重试 %1 个失败任务").arg(count)
                                              : QStringLiteral("没有可重试的失败发送任务"));
}

QCoro::Task<> DevicesController::_showProbeDialog()
{
    QPointer<FeatureController> guard(this);
    const std::optional<QString> typed = co_await _ui.askProbeAddress();
    // A closed dialog ends quietly, as does an entry of blanks after trimming below.
    if (!_shown(guard) || !typed)
        co_return;
    const QString address = typed->trimmed();
    if (address.isEmpty())
        co_return;
    try {
        co_await _context.discovery()->probeHost(address);
        if (_shown(guard))
            _status.set(StatusKind::Info, QStringLiteral("已添加 ") + address + QStringLiteral("，并发送探测包"));
    } catch (const RecoverableError &e) {
        if (!_shown(guard))
            co_return;
        // A badly formed address is the user's to correct and is told as information, with the
        // exception's own words; a socket failure is told as an error. Other kinds are thrown on
        // to the caller.
        if (e.kind() == RecoverableError::Kind::Format)
            _status.set(StatusKind::Info, e.message());
        else if (e.kind() == RecoverableError::Kind::Socket)
            _status.set(StatusKind::Error, QStringLiteral("探测失败：") + e.message());
        else
            throw;
    }
}

QCoro::Task<> DevicesController::_removeDevice(QString deviceId)
{
    const std::optional<NearbyDevice> device = deviceById(deviceId);
    // Only hand-added entries can be removed; an id that is unknown or belongs to a discovered
    // device ends here without a message.
    if (!device || !presentation::isManualDevice(device->deviceId))
        co_return;
    QPointer<FeatureController> guard(this);
    std::optional<QString> failure;
    try {
        co_await _context.discovery()->removeManualDevice(device->deviceId);
    } catch (const RecoverableError &e) {
        failure = e.message();
    }
    if (!_shown(guard))
        co_return;
    // device is a copy, so its host can still be named after the entry has left the list.
    if (failure)
        _status.set(StatusKind::Error, QStringLiteral("移除失败：") + *failure);
    else
        _status.set(StatusKind::Info, QStringLiteral("已移除 ") + device->host);
}

// ---- invokables -----------------------------------------------------------------------------

QCoro::QmlTask DevicesController::pickAndSend(const QString &deviceId)
{
    // The lookup happens before a coroutine starts: an id no longer listed gives the empty task of
    // _nothing(), and the picker does not open.
    const auto device = deviceById(deviceId);
    if (!device)
        return _nothing();
    return _action([&] { return _pickAndSend(*device); }, "send");
}

QCoro::QmlTask DevicesController::pickFolderAndSend(const QString &deviceId)
{
    const auto device = deviceById(deviceId);
    if (!device)
        return _nothing();
    return _action([&] { return _pickFolderAndSend(*device); }, "send folder");
}

QCoro::QmlTask DevicesController::sendDroppedFiles(const QString &deviceId, const QList<QUrl> &urls)
{
    const auto device = deviceById(deviceId);
    if (!device)
        return _nothing();
    QStringList paths;
    for (const QUrl &url : urls) {
        // Dropped items that are not local files, such as a web link, are left out. With none
        // remaining the drop is ignored, without the "cancelled" text an empty choice would bring.
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    if (paths.isEmpty())
        return _nothing();
    return _action([&] { return _sendChosenFiles(paths, *device); }, "send dropped files");
}

QCoro::QmlTask DevicesController::showProbeDialog()
{
    return _action([&] { return _showProbeDialog(); }, "probe");
}

QCoro::QmlTask DevicesController::removeDevice(const QString &deviceId)
{
    return _action([&] { return _removeDevice(deviceId); }, "remove device");
}

QCoro::QmlTask DevicesController::retryFailedTransfers()
{
    return _action([&] { return _retryFailedTransfers(); }, "retry");
}

QCoro::QmlTask DevicesController::pauseTask(const QString &taskId)
{
    // No row is changed here: the task's new state reaches the screen with the next snapshot
    // through _onTasks. The same goes for resuming and cancelling.
    return _action([&] { return _context.transfer().pause(taskId); }, "pause");
}

QCoro::QmlTask DevicesController::resumeTask(const QString &taskId)
{
    return _action([&] { return _context.transfer().resume(taskId); }, "resume");
}

QCoro::QmlTask DevicesController::cancelTask(const QString &taskId)
{
    return _action([&] { return _context.transfer().cancel(taskId); }, "cancel");
}

QCoro::QmlTask DevicesController::actOnFolder(const QString &action, const QString &batch, const QStringList &taskIds)
{
    // The action is matched by its exact text, and an unknown one does nothing. The service gets
    // both the batch and the task ids the caller listed.
    if (action == QLatin1String("pause"))
        return _action([&] { return _context.transfer().pauseBatch(batch, taskIds); }, "pause folder");
    if (action == QLatin1String("resume"))
        return _action([&] { return _context.transfer().resumeBatch(batch, taskIds); }, "resume folder");
    if (action == QLatin1String("cancel"))
        return _action([&] { return _context.transfer().cancelBatch(batch, taskIds); }, "cancel folder");
    return _nothing();
}

void DevicesController::clearCompletedTasks()
{
    // A direct call that starts no coroutine, and does nothing once stop() has run.
    if (isLive())
        _context.transfer().clearCompletedTasks();
}

} // namespace ferlox
