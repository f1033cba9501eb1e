pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ferlox

// The settings sheet's content: this device's facts, the receive folder, live discovery
// counters, the diagnostics actions, the permission notes and two descriptive rows. It
// shows the values it was given when the sheet opened; only the counters follow
// `diagnostics` while it is shown.
Item {
    id: panel

    required property string deviceName
    required property string deviceId
    required property int discoveryPort
    required property int transferPort
    // "" while the storage totals are not yet computed.
    required property string receiveDirectoryPath
    // "" while the default folder is in use.
    required property string customDirectoryPath
    // The discovery counters (sentPackets, receivedPackets, lastSentTarget,
    // lastReceivedFrom, lastError; texts "" when absent), bound live.
    required property var diagnostics
    // 关闭窗口后在后台继续接收 and 登录时启动, as stored.
    required property bool runInBackground
    required property bool startAtLogin

    signal chooseDirectory()
    signal resetDirectory()
    signal openDirectory()
    signal exportDiagnostics()
    signal openTroubleshooting()
    signal runInBackgroundToggled(bool on)
    signal startAtLoginToggled(bool on)

    implicitHeight: content.implicitHeight

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            width: scroller.width
            spacing: Metrics.gapMedium

            PlainText {
                text: "设置"
                color: FerloxTheme.onSurface
                font.pixelSize: Metrics.titleLarge
                font.weight: Font.DemiBold
            }

            SettingsCard {
                title: "本机信息"
                InfoRow { label: "名称"; value: panel.deviceName }
                InfoRow { label: "设备 ID"; value: panel.deviceId }
                InfoRow { label: "发现端口"; value: panel.discoveryPort + " / UDP" }
                InfoRow { label: "传输端口"; value: String(panel.transferPort) }
                InfoRow {
                    objectName: "localAddressRow"
                    label: "本机 IP"
                    value: addressLookup.addresses.length === 0 ? "读取中" : addressLookup.addresses.join(", ")
                    LocalAddressLookup { id: addressLookup }
                }
            }

            SettingsCard {
                title: "接收目录"
                PlainText {
                    objectName: "receiveDirectoryPath"
                    Layout.fillWidth: true
                    text: panel.receiveDirectoryPath === "" ? "读取中" : panel.receiveDirectoryPath
                    color: FerloxTheme.onSurfaceVariant
                    font.pixelSize: Metrics.bodySmall
                    wrapMode: Text.WrapAnywhere
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: Metrics.gapSmall
                    PillButton {
                        objectName: "openDirectoryButton"
                        kind: "outlined"
                        touchTarget: true
                        iconName: "folder_open"
                        text: "打开"
                        enabled: panel.receiveDirectoryPath !== ""
                        onClicked: panel.openDirectory()
                    }
                    PillButton {
                        objectName: "chooseDirectoryButton"
                        kind: "filled"
                        touchTarget: true
                        iconName: "drive_folder_upload"
                        text: "更改目录"
                        onClicked: panel.chooseDirectory()
                    }
                    PillButton {
                        objectName: "resetDirectoryButton"
                        kind: "outlined"
                        touchTarget: true
                        visible: panel.customDirectoryPath !== ""
                        iconName: "restart_alt"
                        text: "恢复默认"
                        onClicked: panel.resetDirectory()
                    }
                }
            }

            DiscoveryDiagnosticsCard {
                objectName: "diagnosticsCard"
                Layout.fillWidth: true
            }

            SettingsCard {
                title: ""
                Flow {
                    Layout.fillWidth: true
                    spacing: Metrics.gapSmall
                    PillButton {
                        kind: "filled"
                        touchTarget: true
                        iconName: "share"
                        text: "导出诊断日志"
                        onClicked: panel.exportDiagnostics()
                    }
                    PillButton {
                        kind: "outlined"
                        touchTarget: true
                        iconName: "help_outline"
                        text: "发现不到设备？"
                        onClicked: panel.openTroubleshooting()
                    }
                }
            }

            SettingsCard {
                title: "后台运行"
                SwitchRow {
                    objectName: "runInBackgroundSwitch"
                    text: "关闭窗口后在后台继续接收"
                    checked: panel.runInBackground
                    onToggled: panel.runInBackgroundToggled(checked)
                }
                SwitchRow {
                    objectName: "startAtLoginSwitch"
                    text: "登录时启动"
                    checked: panel.startAtLogin
                    onToggled: panel.startAtLoginToggled(checked)
                }
            }

            SettingsCard {
                title: "权限与隐私说明"
                InfoRow { label: "本地网络"; value: "用于发现和连接同一局域网内的 Ferlox 设备。" }
                InfoRow { label: "照片"; value: "用于选择发送媒体，或把接收的图片/视频保存到系统相册。" }
                InfoRow { label: "文件"; value: "用于选择要发送的文件，以及导出接收到的文件。" }
                InfoRow { label: "诊断日志"; value: "仅保存在本机，导出前不会上传到服务器。" }
            }

            SettingTile {
                icon: "radar"
                title: "自动发现附近设备"
                description: "通过 UDP 广播和同网段主动探测寻找 Ferlox 设备。"
            }
            SettingTile {
                icon: "lock"
                title: "端到端加密"
                description: "已启用应用层密钥交换和分片加密认证，局域网传输不再发送明文文件块。"
            }
        }
    }

    // A full-width section card with a title above its rows.
    component SettingsCard: SectionCard {
        required title
        Layout.fillWidth: true
    }

    // The discovery counters, from a zero record until the first value arrives after the
    // sheet opened; the last error's row only when there is one.
    component DiscoveryDiagnosticsCard: SettingsCard {
        id: diagnosticsCard
        title: "发现诊断"

        property var _shown: ({ sentPackets: 0, receivedPackets: 0, lastSentTarget: "",
                                lastReceivedFrom: "", lastError: "" })
        readonly property int rowCount: diagnosticsCard._shown.lastError ? 5 : 4

        Connections {
            target: panel
            function onDiagnosticsChanged() { diagnosticsCard._shown = panel.diagnostics }
        }

        InfoRow { label: "已发送"; value: diagnosticsCard._shown.sentPackets + " 包" }
        InfoRow { label: "已接收"; value: diagnosticsCard._shown.receivedPackets + " 包" }
        InfoRow { label: "最后发送"; value: diagnosticsCard._shown.lastSentTarget || "无" }
        InfoRow { label: "最后接收"; value: diagnosticsCard._shown.lastReceivedFrom || "无" }
        InfoRow {
            objectName: "lastErrorRow"
            visible: !!diagnosticsCard._shown.lastError
            label: "最后错误"
            value: diagnosticsCard._shown.lastError || ""
        }
    }

    // A setting that is on or off: its text, then the switch at the end of the row.
    component SwitchRow: RowLayout {
        id: switchRow
        required property string text
        property alias checked: toggle.checked
        signal toggled()

        Layout.fillWidth: true
        spacing: Metrics.gapMedium
        PlainText {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            verticalAlignment: Text.AlignVCenter
            text: switchRow.text
            color: FerloxTheme.onSurface
            font.pixelSize: Metrics.bodySmall
            wrapMode: Text.Wrap
        }
        Switch {
            id: toggle
            Layout.alignment: Qt.AlignVCenter
            // The row's own text is the label; the switch draws no text item of its own.
            contentItem: Item {}
            onToggled: switchRow.toggled()
        }
    }

    // A label in a fixed-width muted column, then its value.
    component InfoRow: RowLayout {
        id: row
        required property string label
        required property string value

        Layout.fillWidth: true
        spacing: Metrics.gapMedium
        PlainText {
            Layout.preferredWidth: Metrics.infoLabelWidth * FerloxTheme.textScale
            Layout.alignment: Qt.AlignTop
            text: row.label
            color: FerloxTheme.onSurfaceVariant
            font.pixelSize: Metrics.bodySmall
        }
        PlainText {
            Layout.fillWidth: true
            text: row.value
            color: FerloxTheme.onSurface
            font.pixelSize: Metrics.bodySmall
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }

    // A descriptive row without a control.
    component SettingTile: RowLayout {
        id: tile
        required property string icon
        required property string title
        required property string description

        Layout.fillWidth: true
        Layout.leftMargin: Metrics.gapSmall
        Layout.rightMargin: Metrics.gapSmall
        spacing: Metrics.gapLarge
        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            name: tile.icon
            color: FerloxTheme.primary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Metrics.gapHairline
            PlainText {
                Layout.fillWidth: true
                text: tile.title
                color: FerloxTheme.onSurface
                font.pixelSize: Metrics.titleMedium
                font.weight: Font.Medium
                wrapMode: Text.Wrap
            }
            PlainText {
                Layout.fillWidth: true
                text: tile.description
                color: FerloxTheme.onSurfaceVariant
                font.pixelSize: Metrics.bodyNote
                wrapMode: Text.Wrap
            }
        }
    }
}
