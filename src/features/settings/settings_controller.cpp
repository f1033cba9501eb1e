#include "features/settings/settings_controller.h"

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
    return QVariantMap{{QStringLiteral("sentPackets"), diagnostics.sentPackets},
                       {QStringLiteral("receivedPackets"), diagnostics.receivedPackets},
                       {QStringLiteral("lastSentTarget"), diagnostics.lastSentTargetText()},
                       {QStringLiteral("lastReceivedFrom"), diagnostics.lastReceivedFromText()},
                       {QStringLiteral("lastError"), presentation::userErrorText(shownError)}};
}

} // namespace

SettingsController::SettingsController(AppContext &context, StatusLine &status, PageUi &ui,
                                       HistoryController &history, QObject *parent)
    : FeatureController(context, status, ui, parent), m_history(history)
{
}

QString SettingsController::deviceName() const
{
    return m_context.discovery() ? m_context.discovery()->deviceName() : QString();
}

QString SettingsController::deviceId() const
{
    return m_context.discovery() ? m_context.discovery()->deviceId() : QString();
}

int SettingsController::discoveryPort() const
{
    return m_context.discovery() ? m_context.discovery()->discoveryPort() : m_context.options().discovery.discoveryPort;
}

int SettingsController::transferPort() const
{
    return m_context.hasServices() ? m_context.transfer().port() : m_context.options().transfer.port;
}

void SettingsController::subscribe()
{
    m_diagnosticsSubscription = ferlox::subscribe(m_context.discovery(), &DiscoveryService::diagnosticsChanged, this,
                                                  [this](const DiscoveryDiagnostics &diagnostics) {
                                                      m_diagnostics = diagnosticsMap(
                                                          diagnostics,
                                                          m_recentError.shown(diagnostics, RecentDiscoveryError::Clock::now()));
                                                      Q_EMIT diagnosticsChanged();
                                                  });
    Q_EMIT servicesChanged();
}

void SettingsController::stop()
{
    setLive(false);
    disconnect(m_diagnosticsSubscription);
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
    if (!isLive() || !m_context.discovery())
        return;
    SettingsSheetInput input;
    input.deviceName = m_context.discovery()->deviceName();
    input.deviceId = m_context.discovery()->deviceId();
    input.discoveryPort = m_context.discovery()->discoveryPort();
    input.transferPort = static_cast<quint16>(m_context.transfer().port());
    if (const std::optional<StorageUsage> usage = m_history.storageUsage())
        input.receiveDirectoryPath = usage->directoryPath;
    input.customDirectoryPath = _customReceiveDirectory;
    m_ui.showSettings(input);
}

QCoro::Task<> SettingsController::_exportDiagnostics()
{
    QPointer<FeatureController> guard(this);
    try {
        const QString path = co_await m_context.log().exportLog();
        if (!guard)
            co_return;
        const bool shared = co_await FileShareService::instance().share(path);
        // The log is written either way; closing the share sheet only leaves it where it is.
        if (_shown(guard))
            m_status.set(StatusKind::Info, shared ? QStringLiteral("已导出诊断日志")
                                                  : QStringLiteral("诊断日志已保存到 ") + path);
    } catch (const RecoverableError &e) {
        if (_shown(guard))
            m_status.set(StatusKind::Error, QStringLiteral("导出诊断日志失败：") + e.message());
    }
}

QCoro::Task<> SettingsController::_openReceiveDirectory()
{
    QPointer<FeatureController> guard(this);
    std::optional<StorageUsage> usage = m_history.storageUsage();
    if (!usage) {
        usage = co_await m_context.storage().usage();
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
    co_await m_history.refreshStorageUsage();
    co_return _shown(guard);
}

QCoro::Task<> SettingsController::_resetReceiveDirectory()
{
    QPointer<FeatureController> guard(this);
    co_await ReceiveDirectoryService::instance().clearCustomDirectoryPath();
    if (!_shown(guard))
        co_return;
    if (co_await _reloadReceiveDirectory())
        m_status.set(StatusKind::Info, QStringLiteral("已恢复默认接收目录"));
}

QCoro::Task<> SettingsController::_chooseReceiveDirectory()
{
    QPointer<FeatureController> guard(this);
    const std::optional<QString> picked = co_await m_ui.pickFolder();
    if (!_shown(guard) || !picked || picked->trimmed().isEmpty())
        co_return;
    co_await ReceiveDirectoryService::instance().setCustomDirectoryPath(*picked);
    if (!_shown(guard))
        co_return;
    if (co_await _reloadReceiveDirectory())
        m_status.set(StatusKind::Info, QStringLiteral("接收目录已改为 ") + *picked);
}

QCoro::QmlTask SettingsController::exportDiagnostics()
{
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
    return _action([&] { return m_ui.showTroubleshooting(); }, "troubleshooting");
}

} // namespace ferlox
