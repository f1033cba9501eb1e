import QtQuick
import QtQuick.Layouts
import Ferlox

// Shown while no other device has been found: what to check, and the way to connect by hand.
Rectangle {
    id: hint

    signal manualConnect()

    implicitHeight: row.implicitHeight + 2 * Metrics.gapLarge
    radius: Metrics.radiusLarge
    color: FerloxTheme.secondaryContainer

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: Metrics.gapLarge
        spacing: Metrics.gapMedium

        SymbolIcon {
            name: "info"
            color: FerloxTheme.onSecondaryContainer
            Layout.alignment: Qt.AlignTop
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Metrics.gapXSmall

            PlainText {
                Layout.fillWidth: true
                text: "未发现其他 Ferlox 设备。"
                wrapMode: Text.Wrap
                color: FerloxTheme.onSecondaryContainer
                font.pixelSize: Metrics.titleSmall
                font.weight: Font.DemiBold
            }
            PlainText {
                Layout.fillWidth: true
                text: "请确认两台设备在同一 Wi\u2011Fi、Ferlox 保持前台运行，并已允许本地网络权限。"
                wrapMode: Text.Wrap
                color: FerloxTheme.onSecondaryContainer
                font.pixelSize: Metrics.bodyMedium
            }
            PlainText {
                Layout.fillWidth: true
                text: "如果仍然找不到，可以在对方首屏查看本机 IP 后手动连接。"
                wrapMode: Text.Wrap
                color: FerloxTheme.onSecondaryContainer
                font.pixelSize: Metrics.bodyMedium
            }
            PillButton {
                objectName: "hintManualConnect"
                Layout.topMargin: Metrics.gapSmall
                kind: "filled"
                iconName: "add_link"
                text: "输入电脑 IP"
                onClicked: hint.manualConnect()
            }
        }
    }
}
