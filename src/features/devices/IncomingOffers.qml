pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Ferlox

// Files other devices offer, waiting to be fetched: the first few, each with "拒绝" and "接收".
// The rest stay counted on the device cards' receive buttons (and are never built here).
ColumnLayout {
    id: offers

    // Rows with offerId, name, sizeText and deviceName.
    required property var model

    signal accept(string offerId)
    signal reject(string offerId)

    // How many offers are listed here at most.
    readonly property int listedLimit: 3
    // How many offers there are in all (listed or not).
    readonly property int offerCount: rows.count

    spacing: Metrics.gapSmall

    PlainText {
        text: "待接收文件"
        color: FerloxTheme.onSurface
        font.pixelSize: Metrics.titleSmall
        font.weight: Font.DemiBold
    }

    // Only the listed rows are built, however many offers there are: the list is exactly
    // as tall as they are and does not scroll (the page around it does).
    ListView {
        id: rows
        objectName: "offerRows"
        // The height of one row, taken from the first (all rows are alike).
        property real rowHeight: 0
        readonly property int listedCount: Math.min(count, offers.listedLimit)

        Layout.fillWidth: true
        implicitHeight: listedCount > 0 ? listedCount * (rowHeight + spacing) - spacing : 0
        spacing: offers.spacing
        interactive: false
        clip: true
        cacheBuffer: 0
        model: offers.model

        delegate: Rectangle {
            id: row
            required property int index
            required property string offerId
            required property string name
            required property string sizeText
            required property string deviceName

            objectName: "offerRow"
            visible: index < offers.listedLimit
            width: rows.width
            implicitHeight: content.implicitHeight + 2 * Metrics.gapMedium
            radius: Metrics.radiusMedium
            color: Metrics.tint(FerloxTheme.primary, 0.08)

            Binding {
                target: rows
                property: "rowHeight"
                value: row.implicitHeight
                when: row.index === 0
            }

            RowLayout {
                id: content
                anchors.fill: parent
                anchors.leftMargin: Metrics.gapLarge
                anchors.rightMargin: Metrics.gapMedium
                spacing: Metrics.gapMedium

                SymbolIcon {
                    name: "file_download"
                    color: FerloxTheme.primary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Metrics.gapHairline
                    PlainText {
                        objectName: "offerName"
                        Layout.fillWidth: true
                        text: row.name
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: FerloxTheme.onSurface
                        font.pixelSize: Metrics.bodyMedium
                        font.weight: Font.Medium
                    }
                    PlainText {
                        objectName: "offerSource"
                        Layout.fillWidth: true
                        text: row.deviceName + " · " + row.sizeText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: FerloxTheme.onSurfaceVariant
                        font.pixelSize: Metrics.bodySmall
                    }
                }
                PillButton {
                    kind: "text"
                    text: "拒绝"
                    onClicked: offers.reject(row.offerId)
                }
                PillButton {
                    kind: "filled"
                    text: "接收"
                    onClicked: offers.accept(row.offerId)
                }
            }
        }
    }
}
