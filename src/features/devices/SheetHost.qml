pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Ferlox

// Opens the home screen's sheets and dialogs for the controller and hands their results
// back. Each opening builds a new sheet or dialog with the controller's values of that
// moment; the sheets' actions call the controller. Place it anywhere in the window.
Item {
    id: host

    // The home screen's history side (receivedFiles, storageUsage, hasStorageUsage,
    // formatBytes and the history sheet's actions) and its settings side (diagnostics and
    // the settings sheet's actions).
    required property var history
    required property var settings

    // The probe dialog closed: the text as typed, or undefined.
    signal probeAnswered(var address)
    // The large-batch dialog closed: true, false, or undefined when dismissed.
    signal largeBatchAnswered(var accepted)
    signal troubleshootingClosed()

    // The sheet or dialog opened last (null once it has closed).
    property var lastPopup: null

    property var _historySheet: null
    property var _settingsSheet: null

    function openHistory() {
        host.closeHistory()
        host._historySheet = host._open(historySheet, {})
    }

    function closeHistory() {
        if (host._historySheet)
            host._historySheet.close()
    }

    // input: deviceName, deviceId, discoveryPort, transferPort, receiveDirectoryPath and
    // customDirectoryPath ("" or absent when there is none).
    function openSettings(input) {
        if (host._settingsSheet)
            host._settingsSheet.close()
        host._settingsSheet = host._open(settingsSheet, { input: input })
    }

    // The question-asking functions take the function that answers the one request they
    // were opened for: two questions open at once each answer their own request.
    function openTroubleshooting(answer) {
        const dialog = host._open(troubleshootingDialog, {})
        dialog.closed.connect(() => {
            host.troubleshootingClosed()
            if (answer)
                answer(true)
        })
    }

    function askProbe(answer) {
        const dialog = host._open(probeDialog, {})
        dialog.finished.connect(address => {
            host.probeAnswered(address)
            if (answer)
                answer(address)
        })
    }

    function askLargeBatch(title, text, answer) {
        const dialog = host._open(largeBatchDialog, { title: title, message: text })
        dialog.finished.connect(accepted => {
            host.largeBatchAnswered(accepted)
            if (answer)
                answer(accepted)
        })
    }

    // Creates a popup, destroys it once it has closed, and opens it.
    function _open(component, properties) {
        const popup = component.createObject(host, properties)
        popup.closed.connect(() => {
            // Popups still open when the window goes away close during its teardown.
            if (!host)
                return
            if (host.lastPopup === popup)
                host.lastPopup = null
            popup.destroy()
        })
        host.lastPopup = popup
        popup.open()
        return popup
    }

    function _formatBytes(bytes) {
        return host.history.formatBytes(bytes)
    }

    Component {
        id: historySheet
        ModalBottomSheet {
            id: sheet
            ReceivedHistoryPanel {
                id: panel
                objectName: "historyPanel"
                anchors.fill: parent
                files: host.history.receivedFiles
                usage: host.history.hasStorageUsage ? host.history.storageUsage : null
                formatBytes: host._formatBytes
                onReveal: path => host.history.revealFile(path)
                onShare: path => host.history.shareFile(path)
                onClearHistory: host.history.clearHistory()
                // A failed action answers {failed: true, error: text}.
                onClearTemporary: host.history.clearTemporaryFiles().then(result => {
                    if (!sheet.opened)
                        return
                    if (result && result.failed)
                        panel.actionFailed(result.error)
                    else
                        panel.temporaryCleared(result)
                })
                onDeleteFile: (path, fileName) => host.history.deleteHistoryFile(path).then(result => {
                    if (!sheet.opened)
                        return
                    if (result && result.failed)
                        panel.actionFailed(result.error)
                    else
                        panel.fileDeleted(path, result)
                })
            }
        }
    }

    Component {
        id: settingsSheet
        ModalBottomSheet {
            id: sheet
            required property var input
            // The settings sheet takes the full width and up to 88 % of the height.
            maxHeightRatio: 0.88
            maxWidth: Number.POSITIVE_INFINITY
            SettingsPanel {
                anchors.fill: parent
                deviceName: sheet.input.deviceName
                deviceId: sheet.input.deviceId
                discoveryPort: sheet.input.discoveryPort
                transferPort: sheet.input.transferPort
                // The folder follows the controllers while the sheet is open: a folder chosen
                // or reset from the sheet shows at once, and 打开 is enabled again.
                receiveDirectoryPath: host.history.hasStorageUsage && host.history.storageUsage
                                      ? host.history.storageUsage.directoryPath
                                      : sheet.input.receiveDirectoryPath || ""
                customDirectoryPath: host.settings.customReceiveDirectory !== undefined
                                     ? host.settings.customReceiveDirectory
                                     : sheet.input.customDirectoryPath || ""
                diagnostics: host.settings.diagnostics
                runInBackground: host.settings.runInBackground
                startAtLogin: host.settings.startAtLogin
                onRunInBackgroundToggled: on => host.settings.setRunInBackground(on)
                onStartAtLoginToggled: on => host.settings.setStartAtLogin(on)
                onChooseDirectory: host.settings.chooseReceiveDirectory()
                onResetDirectory: host.settings.resetReceiveDirectory()
                onOpenDirectory: host.settings.openReceiveDirectory()
                onExportDiagnostics: {
                    sheet.close()
                    host.settings.exportDiagnostics()
                }
                onOpenTroubleshooting: {
                    sheet.close()
                    host.settings.openTroubleshooting()
                }
            }
        }
    }

    Component {
        id: troubleshootingDialog
        TroubleshootingDialog {}
    }

    Component {
        id: probeDialog
        ProbeDialog {}
    }

    Component {
        id: largeBatchDialog
        LargeBatchDialog {}
    }
}
