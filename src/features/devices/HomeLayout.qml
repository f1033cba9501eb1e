pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Ferlox

// The home screen: an app bar with the history and settings actions over a body that shows
// the device column and the transfer queue side by side when it is at least
// Metrics.wideBreakpoint wide, and otherwise the device column under a draggable bottom
// sheet holding the queue. The choice follows every change of width at once.
//
// Inputs (plain values; the controller's models and properties bind to them one to one):
//   devices         model with the device roles (deviceId, name, platformIcon, platformLabel,
//                   host, port, lastSeenText, isManual, pendingOfferCount)
//   offers          model with the offer roles (offerId, name, sizeText, deviceName)
//   tasks           model with the task roles; shown plainly while no `queue` is given
//   localAddresses  list of address texts
//   statusMessage   the status text, "" while there is none
//   statusLook      how it is drawn: "info" (default), "progress" or "error"
//   usesBackgroundReceiver  optional: true when a receiver running without the window
//                   receives the files (a note says so, with how to stop it)
//   queue           optional: the transfer queue view (an Item made by the page, with its own
//                   inputs and signals bound there). The home screen places it beside the
//                   column or in the sheet, and sets on it, when it declares them,
//                   `compact` (false beside the column, true in the sheet) and
//                   `scrollController` (null beside the column; in the sheet the sheet's
//                   scroll position: the view assigns its list's Flickable to
//                   scrollController.flickable, and the sheet then drives that list)
// Signals (one per control):
//   sendTo(deviceId)            a card's "发送"
//   sendFolderTo(deviceId)      a card's "发送文件夹"
//   acceptFromDevice(deviceId)  a card's "接收 N"
//   filesDropped(deviceId, urls) files dropped onto a card (urls: list of file URLs)
//   acceptOffer(offerId)        an offer's "接收"
//   rejectOffer(offerId)        an offer's "拒绝"
//   manualConnect()             "手动连接" in the column header and "输入电脑 IP" in the hint
//   openHistory()               the app bar's history action ("接收历史")
//   openWebSession()            the app bar's browser action ("用浏览器传输")
//   openSettings()              the app bar's settings action ("设置")
Rectangle {
    id: home

    required property var devices
    required property var offers
    required property var tasks
    required property var localAddresses
    required property string statusMessage
    property string statusLook: "info"
    property bool usesBackgroundReceiver: false
    property Item queue: null

    signal sendTo(string deviceId)
    signal sendFolderTo(string deviceId)
    signal removeDevice(string deviceId)
    signal acceptFromDevice(string deviceId)
    signal filesDropped(string deviceId, var urls)
    signal acceptOffer(string offerId)
    signal rejectOffer(string offerId)
    signal manualConnect()
    signal openHistory()
    signal openWebSession()
    signal openSettings()

    // The body spans the whole width, so its width is the screen's own.
    readonly property bool wide: width >= Metrics.wideBreakpoint
    // The sheet's height as a fraction of the body (meaningful while narrow).
    readonly property real sheetFraction: sheet.fraction

    color: FerloxTheme.surface

    Rectangle {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        height: Metrics.appBarHeight
        color: FerloxTheme.surface

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: Metrics.gapXLarge
            anchors.rightMargin: Metrics.gapMedium
            spacing: Metrics.gapXSmall

            SymbolIcon {
                name: "swap_horiz"
                color: FerloxTheme.primary
            }
            PlainText {
                Layout.fillWidth: true
                Layout.leftMargin: Metrics.gapSmall
                text: "Ferlox"
                color: FerloxTheme.onSurface
                font.pixelSize: Metrics.titleLarge
                font.weight: Font.Medium
                elide: Text.ElideRight
            }
            RoundIconButton {
                objectName: "webSessionAction"
                iconName: "qr_code_2"
                tooltip: "用浏览器传输"
                onClicked: home.openWebSession()
            }
            RoundIconButton {
                objectName: "historyAction"
                iconName: "history"
                tooltip: "接收历史"
                onClicked: home.openHistory()
            }
            RoundIconButton {
                objectName: "settingsAction"
                iconName: "tune"
                tooltip: "设置"
                onClicked: home.openSettings()
            }
        }
    }

    Item {
        id: body
        objectName: "body"
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        readonly property real margin: home.wide ? Metrics.gapXLarge : Metrics.gapLarge
        readonly property real gap: Metrics.gapXLarge
        readonly property real partWidth: (width - 2 * margin - gap)
                                          / (Metrics.deviceColumnParts + Metrics.queueColumnParts)

        DeviceSection {
            id: column
            objectName: "deviceSection"
            x: body.margin
            y: Metrics.gapSmall
            width: home.wide ? body.partWidth * Metrics.deviceColumnParts : body.width - 2 * body.margin
            height: body.height - y - (home.wide ? body.margin : 0)
            compact: !home.wide
            bottomInset: home.wide ? 0 : sheet.height
            devices: home.devices
            offers: home.offers
            localAddresses: home.localAddresses
            statusMessage: home.statusMessage
            statusLook: home.statusLook
            usesBackgroundReceiver: home.usesBackgroundReceiver
            onSend: deviceId => home.sendTo(deviceId)
            onSendFolder: deviceId => home.sendFolderTo(deviceId)
            onRemoveDevice: deviceId => home.removeDevice(deviceId)
            onAcceptFromDevice: deviceId => home.acceptFromDevice(deviceId)
            onFilesDropped: (deviceId, urls) => home.filesDropped(deviceId, urls)
            onAcceptOffer: offerId => home.acceptOffer(offerId)
            onRejectOffer: offerId => home.rejectOffer(offerId)
            onManualConnect: home.manualConnect()
        }

        // Wide: the queue beside the column, top-aligned.
        // Wide: the queue beside the column, top-aligned.
        Item {
            id: wideQueueArea
            objectName: "wideQueueArea"
            visible: home.wide
            x: column.x + column.width + body.gap
            y: column.y
            width: body.partWidth * Metrics.queueColumnParts
            height: column.height
        }

        // Narrow: the queue in the sheet over the column's lower part. The sheet stays while
        // the window is wide, so it keeps its height for the next narrow spell.
        MobileTransferSheet {
            id: sheet
            objectName: "transferSheet"
            visible: !home.wide
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            availableHeight: body.height

            Item {
                id: sheetQueueArea
                anchors.fill: parent
            }
        }
    }

    PlainTaskList {
        id: plainQueue
        visible: home.queue === null
        tasks: home.tasks
    }

    // Puts the queue view beside the column or into the sheet, with the matching inputs.
    function placeQueue() {
        // The page's queue view, or the plain rows while there is none.
        const view = queue !== null ? queue : plainQueue
        if (!view)
            return
        // The view hands its list to the sheet again when it is given the sheet's position.
        sheet.scrollController.flickable = null
        view.parent = wide ? wideQueueArea : sheetQueueArea
        view.anchors.fill = view.parent
        if ("compact" in view)
            view.compact = !wide
        if ("scrollController" in view) {
            view.scrollController = null
            view.scrollController = wide ? null : sheet.scrollController
        }
    }
    onWideChanged: placeQueue()
    onQueueChanged: placeQueue()
    Component.onCompleted: placeQueue()
}
