pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Ferlox

// The transfer tasks one per row, without controls: the queue shown while the page gives the
// home screen no queue view of its own.
ListView {
    id: list
    required property var tasks
    property bool compact: false
    property var scrollController: null
    objectName: "plainTaskList"
    model: tasks
    clip: true
    spacing: Metrics.gapSmall
    topMargin: Metrics.gapSmall
    bottomMargin: Metrics.gapLarge
    boundsBehavior: Flickable.StopAtBounds
    onScrollControllerChanged: if (scrollController) scrollController.flickable = list

    delegate: Component {
        Rectangle {
            id: row
            required property string fileName
            required property string peerName
            required property string statusText
            required property string statusIcon
            required property real progress
            required property string bytesText

            // The sheet keeps the rows off its edges.
            width: list.width
            implicitHeight: rowLayout.implicitHeight + 2 * Metrics.gapMedium
            radius: Metrics.radiusMedium
            color: FerloxTheme.surfaceContainer

            RowLayout {
                id: rowLayout
                anchors.fill: parent
                anchors.margins: Metrics.gapMedium
                spacing: Metrics.gapMedium
                SymbolIcon {
                    name: row.statusIcon
                    color: FerloxTheme.primary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Metrics.gapXSmall
                    PlainText {
                        Layout.fillWidth: true
                        text: row.fileName
                        elide: Text.ElideMiddle
                        color: FerloxTheme.onSurface
                        font.pixelSize: Metrics.bodyMedium
                        font.weight: Font.Medium
                    }
                    PlainText {
                        Layout.fillWidth: true
                        text: row.peerName + " · " + row.statusText + " · " + row.bytesText
                        elide: Text.ElideRight
                        color: FerloxTheme.onSurfaceVariant
                        font.pixelSize: Metrics.bodySmall
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: Metrics.progressHeight
                        radius: Metrics.progressHeight / 2
                        color: FerloxTheme.surfaceContainerHighest
                        Rectangle {
                            width: parent.width * Math.max(0, Math.min(1, row.progress))
                            height: parent.height
                            radius: Metrics.progressHeight / 2
                            color: FerloxTheme.primary
                        }
                    }
                }
            }
        }
    }
}
