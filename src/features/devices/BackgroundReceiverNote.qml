import QtQuick
import QtQuick.Layouts
import Ferlox

// Says that a Ferlox receiver already running on this computer (the user service or
// ferlox-cli receive) receives the files, and how to stop it so that the window receives
// itself. The command is selectable, to copy it into a terminal.
Rectangle {
    id: note

    // The width the narrowness is decided from: the window's.
    property real screenWidth: Window.width

    readonly property bool narrow: screenWidth < Metrics.narrowScreenWidth
    readonly property string stopCommand: "systemctl --user stop ferlox-receive.service"

    implicitHeight: column.implicitHeight + 2 * (narrow ? Metrics.gapSmall : Metrics.gapMedium)
    radius: Metrics.radiusMedium
    color: FerloxTheme.secondaryContainer
    border.width: 1
    border.color: FerloxTheme.outlineVariant

    RowLayout {
        anchors.fill: parent
        anchors.margins: note.narrow ? Metrics.gapSmall : Metrics.gapMedium
        anchors.leftMargin: note.narrow ? Metrics.gapMedium : Metrics.gapLarge
        spacing: note.narrow ? Metrics.gapSmall - 2 : Metrics.gapSmall + 2

        SymbolIcon {
            name: "dns"
            size: note.narrow ? Metrics.iconXSmall : Metrics.iconSmall
            color: FerloxTheme.primary
            Layout.alignment: Qt.AlignTop
        }
        ColumnLayout {
            id: column
            Layout.fillWidth: true
            spacing: Metrics.gapXSmall

            PlainText {
                objectName: "backgroundReceiverText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                elide: Text.ElideNone
                text: "后台接收服务正在运行，本窗口用它接收文件"
                color: FerloxTheme.onSecondaryContainer
                font.pixelSize: note.narrow ? Metrics.labelSmall : Metrics.labelMedium
                font.weight: Font.Medium
            }
            PlainText {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                elide: Text.ElideNone
                text: "如要由窗口接收，请先停止它，再重新打开 Ferlox："
                color: FerloxTheme.onSurfaceVariant
                font.pixelSize: note.narrow ? Metrics.labelSmall : Metrics.labelMedium
            }
            TextEdit {
                objectName: "stopCommand"
                Layout.fillWidth: true
                text: note.stopCommand
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                activeFocusOnTab: true
                wrapMode: TextEdit.WrapAnywhere
                color: FerloxTheme.onSurface
                selectionColor: FerloxTheme.primaryContainer
                selectedTextColor: FerloxTheme.onPrimaryContainer
                font.family: "monospace"
                font.pixelSize: note.narrow ? Metrics.bodySmall : Metrics.bodyMedium
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
