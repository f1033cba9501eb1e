/*
 * Turns the home screen's questions into signals for a QML host and suspends the asking coroutine
 * until the host replies. A dialog method goes through _ask, which files a PendingAnswer under a
 * fresh id and emits the request; answer looks that id up and resumes the coroutine with the
 * value. The sheet methods only emit and return at once, while the pickers bypass QML and await
 * the file picker plug-in.
 */
#include "features/devices/qml_page_ui.h"

#include "platform/plugin_registry.h"
#include "support/errors.h"

#include <QCoroSignal>

namespace ferlox {

namespace {

// One request waiting for its answer.
class PendingAnswer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void answered(const QVariant &value);
};

std::shared_ptr<platform::FilePickerPlugin> filePicker()
{
    auto picker = platform::PluginRegistry::instance().plugin<platform::FilePickerPlugin>();
    if (!picker)
        throw FileSystemError("No file picker is available");
    return picker;
}

} // namespace

QmlPageUi::QmlPageUi(QObject *parent) : QObject(parent) {}

QCoro::Task<std::optional<QStringList>> QmlPageUi::pickFiles(QStringList extensions)
{
    const auto picker = filePicker();
    const QStringList paths = co_await picker->pickFiles(QString(), extensions, true);
    // An empty list stands for a cancelled picker, so callers get nothing instead of zero files.
    if (paths.isEmpty())
        co_return std::nullopt;
    co_return paths;
}

QCoro::Task<std::optional<QString>> QmlPageUi::pickFolder()
{
    const auto picker = filePicker();
    co_return co_await picker->pickFolder(QString());
}

QCoro::Task<QVariant> QmlPageUi::_ask(std::function<void(int)> ask)
{
    const int id = _nextRequest++;
    auto *pending = new PendingAnswer(this);
    _pending.insert(id, pending);
    ask(id);
    const QVariant value = co_await qCoro(pending, &PendingAnswer::answered);
    co_return value;
}

void QmlPageUi::answer(int requestId, const QVariant &value)
{
    // take removes the entry, so a second answer with the same id, or an unknown id, finds a null
    // pointer and is dropped.
    const QPointer<QObject> pending = _pending.take(requestId);
    if (!pending)
        return;
    Q_EMIT static_cast<PendingAnswer *>(pending.data())->answered(value);
    pending->deleteLater();
}

QCoro::Task<std::optional<bool>> QmlPageUi::confirmLargeBatch(QString title, QString message)
{
    const QVariant value = co_await _ask([&](int id) { Q_EMIT largeBatchRequested(id, title, message); });
    // A dismissed dialog answers undefined, which is no Bool; toBool alone would make it false,
    // the same as "取消".
    if (value.typeId() != QMetaType::Bool)
        co_return std::nullopt;
    co_return value.toBool();
}

QCoro::Task<std::optional<QString>> QmlPageUi::askProbeAddress()
{
    const QVariant value = co_await _ask([&](int id) { Q_EMIT probeAddressRequested(id); });
    // Only the type is tested, so an empty text still counts as typed and differs from a cancelled
    // dialog.
    if (value.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return value.toString();
}

QCoro::Task<> QmlPageUi::showTroubleshooting()
{
    co_await _ask([&](int id) { Q_EMIT troubleshootingRequested(id); });
}

void QmlPageUi::showHistory()
{
    Q_EMIT historyRequested();
}

void QmlPageUi::closeHistory()
{
    Q_EMIT historyCloseRequested();
}

void QmlPageUi::showSettings(SettingsSheetInput input)
{
    Q_EMIT settingsRequested(QVariantMap{
        {QStringLiteral("deviceName"), input.deviceName},
        {QStringLiteral("deviceId"), input.deviceId},
        {QStringLiteral("discoveryPort"), input.discoveryPort},
        {QStringLiteral("transferPort"), input.transferPort},
        {QStringLiteral("receiveDirectoryPath"), input.receiveDirectoryPath.value_or(QString())},
        {QStringLiteral("customDirectoryPath"), input.customDirectoryPath.value_or(QString())},
    });
}

} // namespace ferlox

#include "qml_page_ui.moc"
