pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Ferlox

// One nearby device: its platform, name and facts, the "发送" button and the folder button
// beside it ("发送文件夹"), and, while it offers files, the "接收 N" button; a hand-added one also has "移除" (remove), which forgets it. Files and folders dropped on the card are meant for this device; the card
// lights up while files are dragged over it.
Rectangle {
    id: card

    required property string deviceId
    required property string name
    required property string platformIcon
    required property string platformLabel
    required property string host
    required property int port
    required property string lastSeenText
    required property bool isManual
    required property int pendingOfferCount
    required property bool compact

    signal send()
    signal sendFolder()
    signal remove()
    signal acceptFromDevice()
    signal filesDropped(var urls)

    readonly property bool dragTarget: dropArea.containsDrag

    implicitHeight: (compact ? compactLayout.implicitHeight : wideLayout.implicitHeight) + 2 * padding
    readonly property int padding: compact ? Metrics.gapMedium : Metrics.gapLarge
    radius: compact ? Metrics.radiusMedium : Metrics.radiusLarge
    color: dragTarget ? FerloxTheme.primaryContainer : FerloxTheme.surfaceContainerLow
    border.width: dragTarget ? 2 : 1
    border.color: dragTarget ? FerloxTheme.primary : FerloxTheme.outlineVariant
    Accessible.role: Accessible.Grouping
    Accessible.name: name

    DropArea {
        id: dropArea
        anchors.fill: parent
        // Only file lists (from the file manager) are taken.
        keys: ["text/uri-list"]
        onDropped: drop => {
            if (!drop.hasUrls || drop.urls.length === 0)
                return
            drop.acceptProposedAction()
            card.filesDropped(drop.urls)
        }
    }

    // Compact: the body above a row of buttons aligned to the end edge.
    ColumnLayout {
        id: compactLayout
        objectName: "compactLayout"
        visible: card.compact
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: Metrics.gapMedium

        DeviceCardMain {
            Layout.fillWidth: true
            compact: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: Metrics.gapSmall
            ReceiveButton {}
            SendButton {}
            SendFolderButton {}
            RemoveButton {}
        }
    }

    // Wide: the body taking the free width, then the buttons, in one row.
    RowLayout {
        id: wideLayout
        objectName: "wideLayout"
        visible: !card.compact
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: Metrics.gapMedium

        DeviceCardMain {
            Layout.fillWidth: true
            compact: false
        }
        ReceiveButton {}
        SendButton {}
        SendFolderButton {}
        RemoveButton {}
    }

    component SendFolderButton: RoundIconButton {
        objectName: "sendFolderButton"
        iconName: "folder"
        tooltip: "发送文件夹"
        iconSize: Metrics.iconButtonGlyph
        onClicked: card.sendFolder()
    }

    component RemoveButton: RoundIconButton {
        objectName: "removeButton"
        visible: card.isManual
        iconName: "close"
        tooltip: "移除"
        iconSize: Metrics.iconButtonGlyph
        onClicked: card.remove()
    }

    component SendButton: PillButton {
        objectName: "sendButton"
        kind: "filled"
        iconName: "send"
        text: "发送"
        onClicked: card.send()
    }

    component ReceiveButton: PillButton {
        objectName: "receiveButton"
        visible: card.pendingOfferCount > 0
        kind: "outlined"
        dense: true
        iconName: "download"
        text: "接收 " + card.pendingOfferCount
        onClicked: card.acceptFromDevice()
    }

    // The platform square beside the name and the wrapping line of facts.
    component DeviceCardMain: RowLayout {
        id: main
        required property bool compact
        objectName: "deviceCardMain"
        spacing: compact ? Metrics.gapMedium : Metrics.gapLarge

        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: main.compact ? Metrics.thumbnailSmall : Metrics.thumbnailDefault
            implicitHeight: implicitWidth
            radius: main.compact ? Metrics.radiusSmall + 2 : Metrics.radiusMedium
            color: FerloxTheme.secondaryContainer
            SymbolIcon {
                anchors.centerIn: parent
                name: card.platformIcon
                size: main.compact ? Metrics.iconSmall + 2 : Metrics.iconLarge - 2
                color: FerloxTheme.onSecondaryContainer
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Metrics.gapXSmall + 2

            PlainText {
                objectName: "deviceName"
                Layout.fillWidth: true
                text: card.name
                elide: Text.ElideRight
                maximumLineCount: 1
                color: FerloxTheme.onSurface
                font.pixelSize: main.compact ? Metrics.titleSmall : Metrics.titleMedium
                font.weight: Font.DemiBold
            }
            Flow {
                Layout.fillWidth: true
                spacing: main.compact ? Metrics.gapSmall : Metrics.gapMedium
                DeviceMetaChip {
                    icon: card.platformIcon
                    label: card.platformLabel
                    compact: main.compact
                }
                DeviceMetaChip {
                    icon: "lan"
                    label: card.host + ":" + card.port
                    compact: main.compact
                }
                DeviceMetaChip {
                    // A hand-added entry is listed only while its address has not answered.
                    icon: card.isManual ? "link_off" : "schedule"
                    label: card.lastSeenText
                    compact: main.compact
                }
                DeviceMetaChip {
                    visible: card.isManual
                    icon: "add_link"
                    label: "手动添加"
                    compact: main.compact
                }
            }
        }
    }

    // One fact: a small icon and a muted label, as wide as it needs.
    component DeviceMetaChip: Row {
        id: chip
        required property string icon
        required property string label
        required property bool compact
        objectName: "deviceMetaChip"
        spacing: Metrics.gapXSmall

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: chip.icon
            size: chip.compact ? Metrics.iconTiny : Metrics.iconXSmall
        }
        PlainText {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            color: FerloxTheme.onSurfaceVariant
            font.pixelSize: Metrics.bodySmall
        }
    }
}
