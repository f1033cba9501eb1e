#pragma once

#include "features/devices/page_ui.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <QtQml/qqmlregistration.h>

namespace ferlox {

// The home screen's PageUi for QML. The pickers are the desktop's (the FilePicker plug-in);
// every dialog and sheet is a request signal that the QML host handles. A request that
// waits for the user carries a request id; the host answers it with answer(requestId,
// value), where value is what the dialog gave: true/false for the large-batch question, the
// typed text for the address, anything for the troubleshooting dialog once it closed, and
// undefined when the dialog was dismissed.
class QmlPageUi : public QObject, public PageUi {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The home screen's controller makes it; see DevicesPageState.ui")

public:
    explicit QmlPageUi(QObject *parent = nullptr);

    QCoro::Task<std::optional<QStringList>> pickFiles(QStringList extensions) override;
    QCoro::Task<std::optional<QString>> pickFolder() override;
    QCoro::Task<std::optional<bool>> confirmLargeBatch(QString title, QString message) override;
    QCoro::Task<std::optional<QString>> askProbeAddress() override;
    void showHistory() override;
    void closeHistory() override;
    void showSettings(SettingsSheetInput input) override;
    QCoro::Task<> showTroubleshooting() override;

    Q_INVOKABLE void answer(int requestId, const QVariant &value = QVariant());

Q_SIGNALS:
    // "发送大量文件？": buttons "取消" (false) and "继续发送" (true).
    void largeBatchRequested(int requestId, const QString &title, const QString &message);
    // The manual-connect dialog: answer with the typed text (untrimmed).
    void probeAddressRequested(int requestId);
    // The troubleshooting dialog: answer once it has closed.
    void troubleshootingRequested(int requestId);
    void historyRequested();
    void historyCloseRequested();
    // deviceName, deviceId, discoveryPort, transferPort, receiveDirectoryPath ("" while
    // unknown), customDirectoryPath ("" while the default folder is used).
    void settingsRequested(const QVariantMap &input);

private:
    // Emits a request through `ask` and completes with the host's answer.
    QCoro::Task<QVariant> _ask(std::function<void(int)> ask);

    int _nextRequest = 1;
    QHash<int, QPointer<QObject>> _pending;
};

} // namespace ferlox
