import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ferlox

// The device column: heading with the manual-connect control and the count badge, then one
// scrolling list of the address banner, the status line, the incoming offers, the empty-list
// hint and a card per device. (Components here are not bound to the file's context: the
// list view creates its header in a context of its own, which a bound component refuses.)
Item {
    id: section

    // Rows with the device roles (deviceId, name, platformIcon, platformLabel, host, port,
    // lastSeenText, isManual, pendingOfferCount).
    required property var devices
    // Rows with the offer roles (offerId, name, sizeText, deviceName).
    required property var offers
    required property bool compact
    required property var localAddresses
    // The status text; "" while there is none.
    required property string statusMessage
    // How the status text is drawn: "info", "progress" or "error".
    property string statusLook: "info"
    // A receiver running without the window receives the files: a note says so.
    property bool usesBackgroundReceiver: false
    // Room kept after the list's end for a layer drawn over its lower part.
    property real bottomInset: 0

    signal send(string deviceId)
    signal sendFolder(string deviceId)
    signal removeDevice(string deviceId)
    signal acceptFromDevice(string deviceId)
    signal acceptOffer(string offerId)
    signal rejectOffer(string offerId)
    signal manualConnect()
    signal filesDropped(string deviceId, var urls)

    readonly property int deviceCount: flickable.count
    readonly property Flickable list: flickable
    // The gap between the list's entries.
    readonly property real entryGap: compact ? Metrics.gapSmall : Metrics.gapMedium

    ColumnLayout {
        anchors.fill: parent
        spacing: section.compact ? Metrics.gapMedium : Metrics.gapLarge

        // Header: title, a flexible gap, the manual-connect control, a small gap, the badge.
        // Anchored rather than laid out, so a density change moves everything at once.
        Item {
            Layout.fillWidth: true
            implicitHeight: Math.max(title.implicitHeight, manualButton.implicitHeight, manualIcon.implicitHeight)

            PlainText {
                id: title
                objectName: "sectionTitle"
                anchors.left: parent.left
                anchors.right: manualIcon.visible ? manualIcon.left : manualButton.left
                anchors.rightMargin: Metrics.gapSmall
                anchors.verticalCenter: parent.verticalCenter
                text: "附近设备"
                elide: Text.ElideRight
                color: FerloxTheme.onSurface
                font.pixelSize: section.compact ? Metrics.titleMedium : Metrics.titleLarge
                font.weight: section.compact ? Font.DemiBold : Font.Normal
            }
            RoundIconButton {
                id: manualIcon
                objectName: "manualConnectIcon"
                anchors.right: badge.left
                anchors.rightMargin: Metrics.gapMedium
                anchors.verticalCenter: parent.verticalCenter
                visible: section.compact
                tonal: true
                iconName: "add_link"
                tooltip: "手动连接"
                onClicked: section.manualConnect()
            }
            PillButton {
                id: manualButton
                objectName: "manualConnectButton"
                anchors.right: badge.left
                anchors.rightMargin: Metrics.gapMedium
                anchors.verticalCenter: parent.verticalCenter
                visible: !section.compact
                kind: "outlined"
                iconName: "add_link"
                text: "手动连接"
                onClicked: section.manualConnect()
            }
            StatusPill {
                id: badge
                objectName: "countBadge"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                label: "发现 " + section.deviceCount + " 台"
                accent: FerloxTheme.primary
                compact: section.compact
            }
        }

        // Only the cards in view (and a screen's worth around them) are built: a crowded
        // network may announce hundreds of devices. The entries above the cards ride along as
        // the list's header.
        ListView {
            id: flickable
            objectName: "deviceList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: section.entryGap
            bottomMargin: section.bottomInset + Metrics.gapLarge
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            model: section.devices

            header: Item {
                width: flickable.width
                // The gap between the last entry and the first card, as in a column.
                implicitHeight: items.implicitHeight + (flickable.count > 0 ? section.entryGap : 0)
                height: implicitHeight

                ColumnLayout {
                    id: items
                    objectName: "listEntries"
                    width: parent.width
                    spacing: section.entryGap

                    LocalIpBanner {
                        Layout.fillWidth: true
                        addresses: section.localAddresses
                    }
                    BackgroundReceiverNote {
                        objectName: "backgroundReceiverNote"
                        Layout.fillWidth: true
                        visible: section.usesBackgroundReceiver
                    }
                    StatusMessage {
                        Layout.fillWidth: true
                        message: section.statusMessage
                        look: section.statusLook
                    }
                    // The gap under the status line.
                    Item { implicitHeight: Metrics.gapXSmall }

                    IncomingOffers {
                        objectName: "incomingOffers"
                        Layout.fillWidth: true
                        Layout.bottomMargin: Metrics.gapSmall
                        visible: offerCount > 0
                        model: section.offers
                        onAccept: offerId => section.acceptOffer(offerId)
                        onReject: offerId => section.rejectOffer(offerId)
                    }
                    DiscoveryHint {
                        objectName: "discoveryHint"
                        Layout.fillWidth: true
                        visible: section.deviceCount === 0
                        onManualConnect: section.manualConnect()
                    }
                }
            }

            delegate: DeviceCard {
                objectName: "deviceCard"
                width: flickable.width
                compact: section.compact
                onSend: section.send(deviceId)
                onSendFolder: section.sendFolder(deviceId)
                onRemove: section.removeDevice(deviceId)
                onAcceptFromDevice: section.acceptFromDevice(deviceId)
                onFilesDropped: urls => section.filesDropped(deviceId, urls)
            }
        }
    }

    // A control reached with Tab is scrolled into view.
    Connections {
        target: section.Window.window
        function onActiveFocusItemChanged() {
            Metrics.reveal(flickable, section.Window.activeFocusItem)
        }
    }
}
