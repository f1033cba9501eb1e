pragma ComponentBehavior: Bound
import QtQuick
import Ferlox

// The home screen: its controller, the layout bound to the controller's state, and the host
// that opens the sheets and dialogs the controller asks for and hands their results back.
Item {
    id: page

    readonly property alias controller: pageState
    // True while the transfer queue is in view (the window shows it beside the column, or
    // the sheet is open): a received file then needs no desktop notification.
    readonly property bool queueInView: layout.wide || layout.sheetFraction > 0.3

    DevicesPageState {
        id: pageState
        devices.notificationsSuppressed: page.Window.active && page.queueInView
        offers.windowActive: page.Window.active
    }

    Connections {
        target: pageState.offers
        function onRaiseRequested() {
            const window = page.Window.window
            if (window) {
                window.show()
                window.raise()
                window.requestActivate()
            }
        }
    }

    HomeLayout {
        id: layout
        anchors.fill: parent
        devices: pageState.devices.list
        offers: pageState.offers.list
        tasks: pageState.devices.tasks
        localAddresses: pageState.devices.localAddresses
        statusMessage: pageState.status.hasText ? pageState.status.text : ""
        statusLook: pageState.status.look
        usesBackgroundReceiver: pageState.devices.usesBackgroundReceiver
        queue: TransferList {
            tasks: pageState.devices.tasks
            compact: false
            formatBytes: bytes => pageState.devices.formatBytes(bytes)
            onRetryFailed: pageState.devices.retryFailedTransfers()
            onClearCompleted: pageState.devices.clearCompletedTasks()
            // Rows stay under the pointer: new tasks join at the end while it rests there.
            onPointerOnCardsChanged: pageState.devices.tasks.holdOrder = pointerOnCards
            onPause: taskId => pageState.devices.pauseTask(taskId)
            onResume: taskId => pageState.devices.resumeTask(taskId)
            onCancel: taskId => pageState.devices.cancelTask(taskId)
            onGroupAction: (action, batch, taskIds) => pageState.devices.actOnFolder(action, batch, taskIds)
            onOpen: path => pageState.history.openFile(path)
            onReveal: path => pageState.history.revealFile(path)
            onShare: path => pageState.history.shareFile(path)
        }
        onSendTo: deviceId => pageState.devices.pickAndSend(deviceId)
        onSendFolderTo: deviceId => pageState.devices.pickFolderAndSend(deviceId)
        onRemoveDevice: deviceId => pageState.devices.removeDevice(deviceId)
        onFilesDropped: (deviceId, urls) => pageState.devices.sendDroppedFiles(deviceId, urls)
        onAcceptFromDevice: deviceId => pageState.offers.acceptOffersFromDevice(deviceId)
        onAcceptOffer: offerId => pageState.offers.acceptPullOffer(offerId)
        onRejectOffer: offerId => pageState.offers.rejectPullOffer(offerId)
        onManualConnect: pageState.devices.showProbeDialog()
        onOpenHistory: pageState.history.openHistory()
        onOpenSettings: pageState.settings.openSettings()
        onOpenWebSession: webSheet.open()
    }

    WebSessionController {
        id: webSession
        pageState: pageState
    }
    WebSessionSheet {
        id: webSheet
        session: webSession
        formatBytes: bytes => pageState.devices.formatBytes(bytes)
    }

    SheetHost {
        id: sheets
        history: pageState.history
        settings: pageState.settings
    }

    // Each request of the controller that waits for the user is answered by the dialog that
    // was opened for it, by its own id.
    function answerer(requestId) {
        return value => pageState.ui.answer(requestId, value)
    }

    Connections {
        target: pageState.ui

        function onLargeBatchRequested(requestId, title, message) {
            sheets.askLargeBatch(title, message, page.answerer(requestId))
        }
        function onProbeAddressRequested(requestId) {
            sheets.askProbe(page.answerer(requestId))
        }
        function onTroubleshootingRequested(requestId) {
            sheets.openTroubleshooting(page.answerer(requestId))
        }
        function onHistoryRequested() {
            sheets.openHistory()
        }
        function onHistoryCloseRequested() {
            sheets.closeHistory()
        }
        function onSettingsRequested(input) {
            sheets.openSettings(input)
        }
    }
}
