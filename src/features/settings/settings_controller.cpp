/*
 * Feeds the settings sheet: discovery's diagnostics arrive by signal, the background switches are
 * loaded anew on every read, and the folder and log actions run as coroutines. subscribe()
 * connects to discovery; stop() ends that connection and the live state. The coroutines hold a
 * QPointer to the controller and test it after a wait before touching members, since the object
 * can be destroyed or the screen stopped meanwhile. A changed receive folder is stored first, then
 * the setting and the history's totals are read again, and only then is success reported.
 */
#include "features/settings/settings_controller.h"

#include "app/autostart.h"
#include "app/background_settings.h"
#include "features/devices/page_ui.h"
#include "features/history/history_controller.h"
#include "features/transfer/task_presentation.h"
#include "services/context/app_context.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/files/file_opener_service.h"
#include "services/files/file_share_service.h"
#include "services/storage/receive_directory_service.h"
#include "support/errors.h"
#include "support/event_stream.h"

namespace ferlox {

namespace {

// The counters as the settings sheet shows them; the last error only while it is recent.
QVariantMap diagnosticsMap(const DiscoveryDiagnostics &diagnostics, const QString &shownError)
{
    // The error comes in separately because the text in the diagnostics may already be too old to
    // show; an expired one arrives here empty.
    return QVariantMap{{QStringLiteral("sentPackets"), diagnostics.sentPackets},
                       {QStringLiteral("receivedPackets"), diagnostics.receivedPackets},
                       {QStringLiteral("lastSentTarget"), diagnostics.lastSentTargetText()},
                       {QStringLiteral("lastReceivedFrom"), diagnostics.lastReceivedFromText()},
                       {QStringLiteral("lastError"), presentation::userErrorText(shownError)}};
}

} // namespace

SettingsController::SettingsController(AppContext &context, StatusLine &status, PageUi &ui,
                                       HistoryController &history, QObject *parent)
    : FeatureController(context, status, ui, parent), _history(history)
{
}

QString SettingsController::deviceName() const
{
    return _context.discovery() ? _context.discovery()->deviceName() : QString();
}

QString SettingsController::deviceId() const
{
    return _context.discovery() ? _context.discovery()->deviceId() : QString();
}

int SettingsController::discoveryPort() const
{
    // Without a discovery service the configured port stands in, so the property has a value
    // before the services exist.
    return _context.discovery() ? _context.discovery()->discoveryPort() : _context.options().discovery.discoveryPort;
}

int SettingsController::transferPort() const
{
    return _context.hasServices() ? _context.transfer().port() : _context.options().transfer.port;
}

bool SettingsController::runInBackground() const
{
    return BackgroundSettings::load().runInBackground;
}

bool SettingsController::startAtLogin() const
{
    return BackgroundSettings::load().startAtLogin;
}

void SettingsController::setRunInBackground(bool on)
{
    // Loaded fresh and saved whole, so the other switch keeps its stored value.
    BackgroundSettings settings = BackgroundSettings::load();
    if (settings.runInBackground == on)
        return;
    settings.runInBackground = on;
    if (!settings.save())
        _status.set(StatusKind::Error, QStringLiteral("无法保存设置"));
    // Sent after a failed save too: the getter loads the settings again, so a bound switch returns
    // to what is really stored.
    Q_EMIT backgroundSettingsChanged();
}

QCoro::Task<> SettingsController::_setStartAtLogin(bool on)
{
    QPointer<FeatureController> guard(this);
    const bool done = co_await Autostart().setEnabled(on);
    if (!guard)
        co_return;
    // Loaded only after the wait, so a change made to the other switch meanwhile is not
    // overwritten.
    BackgroundSettings settings = BackgroundSettings::load();
    // A failed request keeps the opposite of what was asked: switching on without success stores
    // false, switching off without success stores true.
    settings.startAtLogin = done ? on : !on;
    if (!settings.save() || !done)
        _status.set(StatusKind::Error, on ? QStringLiteral("无法设置登录时启动") : QStringLiteral("无法取消登录时启动"));
    Q_EMIT backgroundSettingsChanged();
}

QCoro::QmlTask SettingsController::setStartAtLogin(bool on)
{
    return _action([this, on] { return _setStartAtLogin(on); }, "start at login");
}

void SettingsController::subscribe()
{
    // The error's age is judged only when new diagnostics arrive, so the map stays as it is
    // between two signals.
    _diagnosticsSubscription = ferlox::subscribe(_context.discovery(), &DiscoveryService::diagnosticsChanged, this,
                                                  [this](const DiscoveryDiagnostics &diagnostics) {
                                                      _diagnostics = diagnosticsMap(
                                                          diagnostics,
                                                          _recentError.shown(diagnostics, RecentDiscoveryError::Clock::now()));
                                                      Q_EMIT diagnosticsChanged();
                                                  });
    // Makes bindings read name, id and ports again, which until now may have been empty or the
    // configured values.
    Q_EMIT servicesChanged();
}

void SettingsController::stop()
{
    // From here on _shown() fails, so coroutines still waiting end without writing a status or a
    // folder.
    setLive(false);
    disconnect(_diagnosticsSubscription);
}

QCoro::Task<> SettingsController::loadReceiveDirectory()
{
    QPointer<FeatureController> guard(this);
    const std::optional<QString> custom = co_await ReceiveDirectoryService::instance().customDirectoryPath();
    if (!_shown(guard))
        co_return;
    _customReceiveDirectory = custom;
    Q_EMIT customReceiveDirectoryChanged();
}

void SettingsController::openSettings()
{
    if (!isLive() || !_context.discovery())
        return;
    SettingsSheetInput input;
    input.deviceName = _context.discovery()->deviceName();
    input.deviceId = _context.discovery()->deviceId();
    input.discoveryPort = _context.discovery()->discoveryPort();
    input.transferPort = static_cast<quint16>(_context.transfer().port());
    // The totals may not have been read yet; the path then keeps the input's default.
    if (const std::optional<StorageUsage> usage = _history.storageUsage())
        input.receiveDirectoryPath = usage->directoryPath;
    input.customDirectoryPath = _customReceiveDirectory;
    _ui.showSettings(input);
}

QCoro::Task<> SettingsController::_exportDiagnostics()
{
    QPointer<FeatureController> guard(this);
    try {
        const QString path = co_await _context.log().exportLog();
        // Only the object's life matters here: sharing goes ahead even if the screen stopped
        // during the export, while the status messages need the screen as well.
        if (!guard)
            co_return;
        const bool shared = co_await FileShareService::instance().share(path);
        // The log is written either way; closing the share sheet only leaves it where it is.
        if (_shown(guard))
            _status.set(StatusKind::Info, shared ? QStringLiteral("已导出诊断日志")
                                                  : QStringLiteral("诊断日志已保存到 ") + path);
    } catch (const RecoverableError &e) {
        if (_shown(guard))
            _status.set(StatusKind::Error, QStringLiteral("导出诊断日志失败：") + e.message());
    }
}

QCoro::Task<> SettingsController::_openReceiveDirectory()
{
    QPointer<FeatureController> guard(this);
    // Totals the history already holds spare a storage query; without them the path is asked for
    // here.
    std::optional<StorageUsage> usage = _history.storageUsage();
    if (!usage) {
        usage = co_await _context.storage().usage();
        if (!guard)
            co_return;
    }
    co_await FileOpenerService::instance().reveal(usage->directoryPath);
}

QCoro::Task<bool> SettingsController::_reloadReceiveDirectory()
{
    QPointer<FeatureController> guard(this);
    co_await loadReceiveDirectory();
    if (!_shown(guard))
        co_return false;
    // Comes after the setting was read, and can outlast the screen too, hence the second check for
    // the result.
    co_await _history.refreshStorageUsage();
    co_return _shown(guard);
}

QCoro::Task<> SettingsController::_resetReceiveDirectory()
{
    QPointer<FeatureController> guard(this);
    co_await ReceiveDirectoryService::instance().clearCustomDirectoryPath();
    if (!_shown(guard))
        co_return;
    // The message depends on the reload's result, so nothing is reported when the screen went away
    // during it.
    if (co_await _reloadReceiveDirectory())
        _status.set(StatusKind::Info, QStringLiteral("已恢复默认接收目录"));
}

QCoro::Task<> SettingsController::_chooseReceiveDirectory()
{
    QPointer<FeatureController> guard(this);
    const std::optional<QString> picked = co_await _ui.pickFolder();
    // The guard is tested first. No choice or a blank path such as "  " leaves the setting alone;
    // any other path is stored untrimmed.
    if (!_shown(guard) || !picked || picked->trimmed().isEmpty())
        co_return;
    co_await ReceiveDirectoryService::instance().setCustomDirectoryPath(*picked);
    if (!_shown(guard))
        co_return;
    if (co_await _reloadReceiveDirectory())
        _status.set(StatusKind::Info, QStringLiteral("接收目录已改为 ") + *picked);
}

QCoro::QmlTask SettingsController::exportDiagnostics()
{
    // Capturing by reference is enough because _action calls the lambda before it returns; the
    // coroutine itself is a member function.
    return _action([&] { return _exportDiagnostics(); }, "export diagnostics");
}

QCoro::QmlTask SettingsController::openReceiveDirectory()
{
    return _action([&] { return _openReceiveDirectory(); }, "open receive folder");
}

QCoro::QmlTask SettingsController::resetReceiveDirectory()
{
    return _action([&] { return _resetReceiveDirectory(); }, "reset receive folder");
}

QCoro::QmlTask SettingsController::chooseReceiveDirectory()
{
    return _action([&] { return _chooseReceiveDirectory(); }, "choose receive folder");
}

QCoro::QmlTask SettingsController::openTroubleshooting()
{
    return _action([&] { return _ui.showTroubleshooting(); }, "troubleshooting");
}

} // namespace ferlox
