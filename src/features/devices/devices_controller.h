#pragma once

#include "features/devices/device_list_model.h"
#include "features/shared/feature_controller.h"
#include "features/transfer/peer_names.h"
#include "features/transfer/receive_status_line.h"
#include "features/transfer/task_list_model.h"
#include "models/nearby_device.h"
#include "models/transfer_task.h"
#include "platform/network_interfaces.h"
#include "services/context/send_list.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>
#include <optional>

namespace ferlox {

class ReceiveNotifier;

// The home screen's devices and sending: the device list and discovery's state, this
// device's address, the manual connection, the transfer queue (with the receiving progress
// it writes to the status line) and the send, retry, pause, resume and cancel actions.
class DevicesController : public FeatureController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen's controller")

    Q_PROPERTY(ferlox::DeviceListModel *list READ deviceModel CONSTANT)
    Q_PROPERTY(int count READ deviceCount NOTIFY devicesChanged)
    Q_PROPERTY(QStringList localAddresses READ localAddresses NOTIFY localAddressesChanged)
    Q_PROPERTY(ferlox::TaskListModel *tasks READ taskModel CONSTANT)
    // Set by the window while it is focused and shows the queue: no notification then.
    Q_PROPERTY(bool notificationsSuppressed READ notificationsSuppressed WRITE setNotificationsSuppressed NOTIFY notificationsSuppressedChanged)
    // The transfer port was held by a Ferlox receiver already running on this computer (the
    // user service or ferlox-cli receive): files arrive through it, this window only sends.
    Q_PROPERTY(bool usesBackgroundReceiver READ usesBackgroundReceiver NOTIFY usesBackgroundReceiverChanged)

public:
    static constexpr qsizetype kLargeBatch = 100;
    // The picker offers images and videos only.
    static const QStringList kPickableExtensions;

    struct Options {
        std::function<QList<platform::Ipv4InterfaceAddress>()> interfaces = platform::ipv4InterfaceAddresses;
        std::chrono::milliseconds discoveryHintDelay{8000};
        // Tells of received files through the desktop's notifications.
        bool desktopNotifications = false;
    };

    DevicesController(AppContext &context, StatusLine &status, PageUi &ui, Options options, QObject *parent);

    QList<NearbyDevice> deviceList() const { return _devices; }
    int deviceCount() const { return static_cast<int>(_devices.size()); }
    std::optional<NearbyDevice> deviceById(const QString &deviceId) const;
    QStringList localAddresses() const { return _localAddresses; }
    QList<TransferTask> taskList() const { return _tasks; }
    DeviceListModel *deviceModel() const { return _deviceModel; }
    TaskListModel *taskModel() const { return _taskModel; }
    bool notificationsSuppressed() const { return _notificationsSuppressed; }
    bool usesBackgroundReceiver() const { return _usesBackgroundReceiver; }
    void setNotificationsSuppressed(bool suppressed);

    // The waiting offers per device, shown on the device cards.
    void setOfferCounts(const QHash<QString, int> &counts);
    // What the status line says of the devices while it follows the lists: the devices
    // found, or discovery's search, hint or failure (nothing before discovery has started).
    std::optional<StatusText> listStatus() const;

    // Start steps and the end, in the order the home screen runs them.
    void subscribe();
    QCoro::Task<> loadLocalIpAddresses();
    QCoro::Task<> startDiscovery();
    QCoro::Task<> startReceiver();
    void stop();

    Q_INVOKABLE QCoro::QmlTask pickAndSend(const QString &deviceId);
    // A chosen folder is sent whole and arrives as a folder.
    Q_INVOKABLE QCoro::QmlTask pickFolderAndSend(const QString &deviceId);
    // Files and folders dropped onto a device's card go the way of picked ones (the
    // large-batch question included); only local files count.
    Q_INVOKABLE QCoro::QmlTask sendDroppedFiles(const QString &deviceId, const QList<QUrl> &urls);
    Q_INVOKABLE QCoro::QmlTask showProbeDialog();
    // Forgets a hand-added device (list and remembered hosts); nothing for any other id.
    Q_INVOKABLE QCoro::QmlTask removeDevice(const QString &deviceId);
    Q_INVOKABLE QCoro::QmlTask retryFailedTransfers();
    Q_INVOKABLE QCoro::QmlTask pauseTask(const QString &taskId);
    Q_INVOKABLE QCoro::QmlTask resumeTask(const QString &taskId);
    Q_INVOKABLE QCoro::QmlTask cancelTask(const QString &taskId);
    // A sending folder's group button ("pause", "resume" — also retry — or "cancel") for the
    // whole folder: its given files and the files of its batch not yet started.
    Q_INVOKABLE QCoro::QmlTask actOnFolder(const QString &action, const QString &batch, const QStringList &taskIds);
    // Takes the completed tasks out of the queue; failed and canceled ones stay for retry.
    Q_INVOKABLE void clearCompletedTasks();

    // ---- local address choice ----
    static bool _isHiddenLocalAddress(const QString &address);
    static int _addressPriority(const QString &address);
    static std::optional<QString> _bestLocalAddress(const QStringList &addresses);

Q_SIGNALS:
    void devicesChanged();
    void localAddressesChanged();
    void tasksChanged();
    void notificationsSuppressedChanged();
    void usesBackgroundReceiverChanged();
    // The receiver listens (its bound port is known now).
    void receiverStarted();
    // New device names for the addresses that pushed files.
    void peerNamesLearned(const ferlox::PeerNames &names);

private:
    friend struct DevicesPageStateTestAccess;

    void _onDevices(const QList<NearbyDevice> &devices);
    void _onTasks(const QList<TransferTask> &tasks);
    // The status line after a task snapshot or after a receive began or stopped waiting for
    // its sender.
    void _updateReceiveStatus();
    void _learnPeerNames(const QList<NearbyDevice> &devices);
    void _publishDevices();

    QCoro::Task<> _pickAndSend(NearbyDevice device);
    QCoro::Task<> _pickFolderAndSend(NearbyDevice device);
    // Steps shared by picked and dropped files and folders: the folders counted off the
    // main thread, the large-batch question, the hand-over to the transfer service and the
    // final status (naming what was left out).
    QCoro::Task<> _sendChosenFiles(QStringList chosen, NearbyDevice device);
    QCoro::Task<bool> _confirmLargeBatch(const SendList &list);
    static QString _queuedText(const SendList &list);
    QCoro::Task<> _retryFailedTransfers();
    QCoro::Task<> _showProbeDialog();
    QCoro::Task<> _removeDevice(QString deviceId);

    Options _options;
    ReceiveNotifier *_notifier = nullptr; // with desktopNotifications only
    bool _notificationsSuppressed = false;
    bool _usesBackgroundReceiver = false;
    QMetaObject::Connection _deviceSubscription;
    QMetaObject::Connection _taskSubscription;
    std::unique_ptr<QTimer> _discoveryHintTimer;
    // Ticks while devices are listed, so that "N 秒前在线" counts on for a silent device.
    QTimer _presenceTimer;
    bool _discoveryRunning = false;
    bool _discoveryHintDue = false; // the hint's delay has passed
    std::optional<QString> _discoveryFailure;

    QList<NearbyDevice> _devices;
    // As discovery heard them, this computer's own receiver included.
    QList<NearbyDevice> _heardDevices;
    // This computer's addresses while a receiver beside the window holds the transfer port:
    // its announcements from them are not listed as another device.
    QSet<QString> _thisComputersAddresses;
    QHash<QString, int> _offerCounts;
    QList<TransferTask> _tasks;
    QStringList _localAddresses;
    ReceiveStatusLine _receiveLine;
    PeerNames _peerNames;

    DeviceListModel *_deviceModel;
    TaskListModel *_taskModel;
};

} // namespace ferlox
