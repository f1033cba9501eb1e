#pragma once

#include "features/settings/recent_error.h"
#include "features/shared/feature_controller.h"

#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace ferlox {

class HistoryController;

// The settings sheet: this device's name, id and ports, discovery's diagnostics, the receive
// folder (open, change, restore the default), the diagnostic log's export and the
// troubleshooting dialog.
class SettingsController : public FeatureController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen's controller")

    Q_PROPERTY(QString customReceiveDirectory READ customReceiveDirectory NOTIFY customReceiveDirectoryChanged)
    Q_PROPERTY(QVariantMap diagnostics READ diagnostics NOTIFY diagnosticsChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY servicesChanged)
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY servicesChanged)
    Q_PROPERTY(int discoveryPort READ discoveryPort NOTIFY servicesChanged)
    Q_PROPERTY(int transferPort READ transferPort NOTIFY servicesChanged)
    Q_PROPERTY(bool runInBackground READ runInBackground NOTIFY backgroundSettingsChanged)
    Q_PROPERTY(bool startAtLogin READ startAtLogin NOTIFY backgroundSettingsChanged)

public:
    // The totals of the receive folder come from the history's side, which owns them.
    SettingsController(AppContext &context, StatusLine &status, PageUi &ui, HistoryController &history,
                       QObject *parent);

    QString customReceiveDirectory() const { return _customReceiveDirectory.value_or(QString()); }
    QVariantMap diagnostics() const { return _diagnostics; }
    QString deviceName() const;
    QString deviceId() const;
    int discoveryPort() const;
    int transferPort() const;

    bool runInBackground() const;
    bool startAtLogin() const;

    // Start steps and the end.
    void subscribe();
    QCoro::Task<> loadReceiveDirectory();
    void stop();

    Q_INVOKABLE void openSettings();
    Q_INVOKABLE QCoro::QmlTask exportDiagnostics();
    Q_INVOKABLE QCoro::QmlTask openReceiveDirectory();
    Q_INVOKABLE QCoro::QmlTask resetReceiveDirectory();
    Q_INVOKABLE QCoro::QmlTask chooseReceiveDirectory();
    Q_INVOKABLE QCoro::QmlTask openTroubleshooting();
    // 关闭窗口后在后台继续接收: kept at once; the window reads it when it closes.
    Q_INVOKABLE void setRunInBackground(bool on);
    // 登录时启动: asks the portal or writes the autostart entry, then keeps what holds.
    Q_INVOKABLE QCoro::QmlTask setStartAtLogin(bool on);

Q_SIGNALS:
    void customReceiveDirectoryChanged();
    void diagnosticsChanged();
    // The services' names or ports changed (the receiver's bound port is known).
    void servicesChanged();
    void backgroundSettingsChanged();

private:
    friend struct DevicesPageStateTestAccess;

    QCoro::Task<> _exportDiagnostics();
    QCoro::Task<> _openReceiveDirectory();
    // After the setting changed: the folder setting and the folder's totals read again.
    // False when the screen went away meanwhile.
    QCoro::Task<bool> _reloadReceiveDirectory();
    QCoro::Task<> _resetReceiveDirectory();
    QCoro::Task<> _chooseReceiveDirectory();
    QCoro::Task<> _setStartAtLogin(bool on);

    HistoryController &_history;
    QMetaObject::Connection _diagnosticsSubscription;
    std::optional<QString> _customReceiveDirectory;
    QVariantMap _diagnostics;
    RecentDiscoveryError _recentError;
};

} // namespace ferlox
