import QtQuick
import QtQuick.Layouts
import Ferlox

// The discovery status line: plain muted text, or an error box when its look is "error". A
// step smaller on a narrow screen.
Item {
    id: status

    // The status text; "" while there is none yet.
    required property string message
    // "info", "progress" or "error", as the controller's status line says.
    property string look: "info"
    // The width the narrowness is decided from: the window's.
    property real screenWidth: Window.width

    readonly property string shownText: message !== "" ? message : "准备启动发现服务"
    readonly property bool isError: message !== "" && look === "error"
    readonly property bool narrow: screenWidth < Metrics.narrowScreenWidth
    readonly property int padding: isError ? (narrow ? Metrics.gapSmall + 2 : Metrics.gapMedium) : 0

    implicitHeight: row.implicitHeight + 2 * padding

    Rectangle {
        anchors.fill: parent
        visible: status.isError
        radius: Metrics.radiusMedium
        color: FerloxTheme.errorContainer
        border.width: 1
        border.color: Metrics.tint(FerloxTheme.error, 0.5)
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: status.padding
        spacing: status.narrow ? Metrics.gapSmall - 2 : Metrics.gapSmall + 2

        SymbolIcon {
            name: "warning"
            visible: status.isError
            size: status.narrow ? Metrics.iconXSmall : Metrics.iconSmall
            color: FerloxTheme.error
            // Centred on the first line of the text.
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: (line.contentHeight / Math.max(1, line.lineCount) - size) / 2
        }
        PlainText {
            id: line
            objectName: "statusText"
            Layout.fillWidth: true
            text: status.shownText
            wrapMode: Text.Wrap
            color: status.isError ? FerloxTheme.onErrorContainer : FerloxTheme.onSurfaceVariant
            font.pixelSize: status.narrow ? Metrics.bodySmall : Metrics.bodyMedium
        }
    }
}
