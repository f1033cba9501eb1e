#pragma once

#include "features/devices/device_list_model.h"
#include "features/devices/page_ui.h"
#include "features/history/history_list_model.h"
#include "features/settings/recent_error.h"
#include "features/transfer/peer_names.h"
#include "features/transfer/receive_status_line.h"
#include "features/transfer/task_list_model.h"
#include "models/nearby_device.h"
#include "models/pull_offer.h"
#include "models/received_file.h"
#include "models/transfer_task.h"
#include "platform/network_interfaces.h"
#include "services/discovery/udp_discovery_service.h"
#include "services/storage/storage_management_service.h"
#include "services/transfer/http_transfer_service.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QQmlParserStatus>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ferlox {

class OfferNotifier;
class ReceiveNotifier;

Q_DECLARE_LOGGING_CATEGORY(lcDevicesPage)

class DiagnosticLogService;
class ReceivedHistoryService;

// What the home screen's controller is built with. The defaults are the program's; tests
// give free ports, folders of their own, short intervals, a fake UI and, where a real
// service cannot show a case, a discovery service of their own.
struct DevicesPageOptions {
    UdpDiscoveryOptions discovery;
    HttpTransferService::Options transfer;
    // Makes the discovery service; empty: a UdpDiscoveryService with `discovery`.
    std::function<std::unique_ptr<DiscoveryService>()> makeDiscovery;
    // Measured and cleaned instead of the receive folder (tests); absent: the receive folder.
    std::optional<QString> storageFolder;
    std::function<QList<platform::Ipv4InterfaceAddress>()> interfaces = platform::ipv4InterfaceAddresses;
    std::chrono::milliseconds discoveryHintDelay{8000};
    std::chrono::milliseconds offerPollInterval{3000};
    // Asks the user and shows sheets; not owned. Null: the controller's own QML bridge.
    PageUi *ui = nullptr;
    // Tells of received files through the desktop's notifications (the window's controller).
    bool desktopNotifications = false;
};

// The home screen's controller: creates and owns the services, follows their event streams,
// keeps the screen state (one status line, the lists, the receive folder and its totals)
// and carries out every user action of the home screen and its sheets.
class DevicesPageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool hasStatusMessage READ hasStatusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QStringList localAddresses READ localAddresses NOTIFY localAddressesChanged)
    Q_PROPERTY(QString customReceiveDirectory READ customReceiveDirectory NOTIFY customReceiveDirectoryChanged)
    Q_PROPERTY(QVariantMap storageUsage READ storageUsageMap NOTIFY storageUsageChanged)
    Q_PROPERTY(bool hasStorageUsage READ hasStorageUsage NOTIFY storageUsageChanged)
    Q_PROPERTY(QVariantMap offerCounts READ offerCountsMap NOTIFY pullOffersChanged)
    Q_PROPERTY(ferlox::DeviceListModel *devices READ deviceModel CONSTANT)
    Q_PROPERTY(ferlox::TaskListModel *tasks READ taskModel CONSTANT)
    Q_PROPERTY(ferlox::OfferListModel *pullOffers READ offerModel CONSTANT)
    Q_PROPERTY(ferlox::HistoryListModel *receivedFiles READ historyModel CONSTANT)
    Q_PROPERTY(int deviceCount READ deviceCount NOTIFY devicesChanged)
    Q_PROPERTY(QVariantMap diagnostics READ diagnostics NOTIFY diagnosticsChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY servicesChanged)
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY servicesChanged)
    Q_PROPERTY(int discoveryPort READ discoveryPort NOTIFY servicesChanged)
    Q_PROPERTY(int transferPort READ transferPort NOTIFY servicesChanged)
    Q_PROPERTY(QObject *ui READ uiObject CONSTANT)
    // Set by the window while it is focused and shows the queue: no notification then.
    Q_PROPERTY(bool notificationsSuppressed READ notificationsSuppressed WRITE setNotificationsSuppressed NOTIFY notificationsSuppressedChanged)
    // Set by the window: offers that arrive while it is not focused are told by a notification.
    Q_PROPERTY(bool windowActive READ windowActive WRITE setWindowActive NOTIFY windowActiveChanged)

public:
    static constexpr qsizetype kLargeBatch = 100;
    // The picker offers images and videos only.
    static const QStringList kPickableExtensions;

    explicit DevicesPageState(QObject *parent = nullptr);
    explicit DevicesPageState(DevicesPageOptions options, QObject *parent = nullptr);
    ~DevicesPageState() override;

    // Creates the services, subscribes to their streams and begins the seven start steps.
    void initState();
    // Cancels the timers and subscriptions and begins stopping the services.
    void dispose();

    void classBegin() override {}
    void componentComplete() override { initState(); }

    // ---- screen state ----
    QString statusMessage() const { return _statusMessage.value_or(QString()); }
    bool hasStatusMessage() const { return _statusMessage.has_value(); }
    QStringList localAddresses() const { return _localAddresses; }
    QString customReceiveDirectory() const { return _customReceiveDirectory.value_or(QString()); }
    std::optional<StorageUsage> storageUsage() const { return _storageUsage; }
    QVariantMap storageUsageMap() const;
    bool hasStorageUsage() const { return _storageUsage.has_value(); }
    QHash<QString, int> offerCounts() const { return _offerCounts; }
    QVariantMap offerCountsMap() const;
    QList<NearbyDevice> deviceList() const { return _devices; }
    QList<TransferTask> taskList() const { return _tasks; }
    QList<PullOffer> pullOfferList() const { return _pullOffers; }
    QList<ReceivedFile> receivedFileList() const { return _receivedFiles; }
    DeviceListModel *deviceModel() const { return m_deviceModel; }
    TaskListModel *taskModel() const { return m_taskModel; }
    OfferListModel *offerModel() const { return m_offerModel; }
    HistoryListModel *historyModel() const { return m_historyModel; }
    int deviceCount() const { return static_cast<int>(_devices.size()); }
    QVariantMap diagnostics() const { return m_diagnostics; }
    QString deviceName() const;
    QString deviceId() const;
    int discoveryPort() const;
    int transferPort() const;
    QObject *uiObject() const;
    bool isDisposed() const { return m_disposed; }

    // The services (null before initState and after dispose).
    DiscoveryService *discoveryService() const { return _discoveryService.get(); }
    HttpTransferService *transferService() const { return _transferService.get(); }
    ReceivedHistoryService *historyService() const { return _historyService.get(); }

    // ---- actions for the screens ----
    bool notificationsSuppressed() const { return m_notificationsSuppressed; }
    void setNotificationsSuppressed(bool suppressed);
    bool windowActive() const { return m_windowActive; }
    void setWindowActive(bool active);

    Q_INVOKABLE QCoro::QmlTask pickAndSend(const QString &deviceId);
    // Files dropped onto a device's card go the way of picked ones (the large-batch
    // question included); only local files count.
    Q_INVOKABLE QCoro::QmlTask sendDroppedFiles(const QString &deviceId, const QList<QUrl> &urls);
    Q_INVOKABLE QCoro::QmlTask acceptOffersFromDevice(const QString &deviceId);
    Q_INVOKABLE QCoro::QmlTask acceptPullOffer(const QString &offerId);
    Q_INVOKABLE QCoro::QmlTask rejectPullOffer(const QString &offerId);
    Q_INVOKABLE QCoro::QmlTask shareFile(const QString &path);
    Q_INVOKABLE QCoro::QmlTask showProbeDialog();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE QCoro::QmlTask openHistory();
    Q_INVOKABLE QCoro::QmlTask retryFailedTransfers();
    Q_INVOKABLE QCoro::QmlTask pauseTask(const QString &taskId);
    Q_INVOKABLE QCoro::QmlTask resumeTask(const QString &taskId);
    Q_INVOKABLE QCoro::QmlTask cancelTask(const QString &taskId);
    // Takes the completed tasks out of the queue; failed and canceled ones stay for retry.
    Q_INVOKABLE void clearCompletedTasks();
    Q_INVOKABLE QCoro::QmlTask revealFile(const QString &path);
    Q_INVOKABLE QCoro::QmlTask exportDiagnostics();
    Q_INVOKABLE QCoro::QmlTask openReceiveDirectory();
    Q_INVOKABLE QCoro::QmlTask resetReceiveDirectory();
    Q_INVOKABLE QCoro::QmlTask chooseReceiveDirectory();
    Q_INVOKABLE QCoro::QmlTask openTroubleshooting();
    // The history sheet's actions: clearing the history closes the sheet; clearing the
    // temporary files and deleting a file complete with the refreshed storage totals.
    Q_INVOKABLE QCoro::QmlTask clearHistory();
    Q_INVOKABLE QCoro::QmlTask clearTemporaryFiles();
    Q_INVOKABLE QCoro::QmlTask deleteHistoryFile(const QString &path);
    Q_INVOKABLE QString formatBytes(qint64 bytes) const;

    // ---- local address choice ----
    static bool _isHiddenLocalAddress(const QString &address);
    static int _addressPriority(const QString &address);
    static std::optional<QString> _bestLocalAddress(const QStringList &addresses);

Q_SIGNALS:
    void notificationsSuppressedChanged();
    void windowActiveChanged();
    // Offers a poll brought for the first time while the window was not focused.
    void offersArrivedUnseen(const QList<ferlox::PullOffer> &offers);
    // The user asked (from a notification) to see the window.
    void raiseRequested();
    void statusMessageChanged();
    void localAddressesChanged();
    void customReceiveDirectoryChanged();
    void storageUsageChanged();
    void pullOffersChanged();
    void devicesChanged();
    void tasksChanged();
    void receivedFilesChanged();
    void diagnosticsChanged();
    void servicesChanged();

private:
    friend struct DevicesPageStateTestAccess;

    // "Still shown": the controller lives and has not been disposed.
    static bool _shown(const QPointer<DevicesPageState> &guard) { return guard && !guard->m_disposed; }
    // An event's or an action's text: it stays until the next event the line tells of.
    void _setStatus(const QString &message);
    // What the lists and discovery's state say: the offers waiting, the devices found, the
    // search, its hint or its failure (absent before discovery has started).
    std::optional<QString> _listStatus() const;
    // Shows _listStatus(); from then on the line follows the lists.
    void _showListStatus();
    // Brings the line up to date with the lists while it tells of them (after a change).
    void _followLists();
    void _setPullOffers(QList<PullOffer> offers, QHash<QString, int> counts);
    // The status text that tells how the downloads of these offers ended; none while none
    // of them has ended (another action downloads them).
    std::optional<QString> _downloadOutcome(const QList<PullOffer> &offers) const;
    void _publishDevices();

    // start steps
    QCoro::Task<> _startHistory();
    QCoro::Task<> _loadLocalIpAddresses();
    QCoro::Task<> _loadReceiveDirectory();
    QCoro::Task<> _refreshStorageUsage();
    QCoro::Task<> _startDiscovery();
    QCoro::Task<> _startReceiver();
    void _startOfferPolling();
    QCoro::Task<> _pollOffers(QList<NearbyDevice> devices);
    static QHash<QString, int> _offerCountsByPeer(const QList<PullOffer> &offers);

    // stream handlers
    void _onDevices(const QList<NearbyDevice> &devices);
    void _onTasks(const QList<TransferTask> &tasks);
    // The status line after a task snapshot or after a receive began or stopped waiting for
    // its sender.
    void _updateReceiveStatus();
    // Device names for the addresses that pushed files, in the queue, history and notices.
    void _learnPeerNames(const QList<NearbyDevice> &devices);
    void _onReceivedFiles(const QList<ReceivedFile> &files);

    // sending
    QCoro::Task<> _pickAndSend(NearbyDevice device);
    // Steps shared by picked and dropped files: the total, the large-batch question, the
    // hand-over to the transfer service and the final status.
    QCoro::Task<> _sendChosenFiles(QStringList chosen, NearbyDevice device);
    QCoro::Task<bool> _confirmLargeBatch(qsizetype count, qint64 total);
    static QCoro::Task<qint64> _totalFileBytes(QStringList files);
    QCoro::Task<> _retryFailedTransfers();

    // offers, history and settings
    QCoro::Task<> _acceptOffersFromDevice(NearbyDevice device);
    QCoro::Task<> _acceptPullOffer(PullOffer offer);
    QCoro::Task<> _rejectPullOffer(PullOffer offer);
    QCoro::Task<> _shareFile(QString path);
    QCoro::Task<> _showProbeDialog();
    void _openSettings();
    QCoro::Task<> _exportDiagnostics();
    QCoro::Task<> _openReceiveDirectory();
    QCoro::Task<> _resetReceiveDirectory();
    QCoro::Task<> _chooseReceiveDirectory();
    QCoro::Task<> _openHistory();
    QCoro::Task<> _openTroubleshooting();
    QCoro::Task<> _clearHistory();
    QCoro::Task<std::optional<StorageUsage>> _clearTemporaryFiles();
    QCoro::Task<std::optional<StorageUsage>> _deleteHistoryFile(QString path);

    std::optional<NearbyDevice> _deviceById(const QString &deviceId) const;
    std::optional<PullOffer> _offerById(const QString &offerId) const;
    QCoro::QmlTask _action(const std::function<QCoro::Task<>()> &start, const char *what);

    DevicesPageOptions m_options;
    PageUi *m_ui = nullptr;
    QObject *m_uiObject = nullptr; // the QML bridge when the controller made it
    ReceiveNotifier *m_notifier = nullptr; // with desktopNotifications only
    bool m_notificationsSuppressed = false;
    OfferNotifier *m_offerNotifier = nullptr; // with desktopNotifications only
    bool m_windowActive = false;
    bool m_started = false;
    bool m_disposed = false;

    std::unique_ptr<DiscoveryService> _discoveryService;
    std::unique_ptr<ReceivedHistoryService> _historyService;
    std::unique_ptr<HttpTransferService> _transferService;
    std::unique_ptr<StorageManagementService> _storageService;
    DiagnosticLogService *_diagnosticLogService = nullptr;
    QMetaObject::Connection _deviceSubscription;
    QMetaObject::Connection _taskSubscription;
    QMetaObject::Connection _historySubscription;
    QMetaObject::Connection m_diagnosticsSubscription;
    std::unique_ptr<QTimer> _discoveryHintTimer;
    std::unique_ptr<QTimer> _offerPollTimer;
    bool _pollingOffers = false;
    bool m_statusFollowsLists = true;   // the status line tells of the lists (see _followLists)
    bool m_discoveryRunning = false;
    bool m_discoveryHintDue = false;    // the hint's delay has passed
    std::optional<QString> m_discoveryFailure;
    QSet<QString> m_polledOfferIds;     // the offers of the last poll: others are new

    QList<NearbyDevice> _devices;
    QList<TransferTask> _tasks;
    QList<ReceivedFile> _receivedFiles;
    QList<PullOffer> _pullOffers;
    QHash<QString, int> _offerCounts;
    std::optional<StorageUsage> _storageUsage;
    std::optional<QString> _statusMessage;
    QStringList _localAddresses;
    std::optional<QString> _customReceiveDirectory;
    QVariantMap m_diagnostics;
    RecentDiscoveryError m_recentError;
    ReceiveStatusLine m_receiveLine;
    PeerNames m_peerNames;

    DeviceListModel *m_deviceModel;
    TaskListModel *m_taskModel;
    OfferListModel *m_offerModel;
    HistoryListModel *m_historyModel;
};

} // namespace ferlox
