pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ferlox

// Advice for when devices do not find each other: six for phones, then the desktop case
// (same subnet, the firewall's ports). "知道了", Escape or a
// press outside close it; it gives no result.
Dialog {
    id: dialog

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Metrics.dialogWidthIn(parent, Metrics.dialogWidthWidest)
    height: Math.min(implicitHeight, parent ? parent.height - Metrics.dialogMargin : implicitHeight)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: "发现不到设备？"

    Material.theme: FerloxTheme.dark ? Material.Dark : Material.Light
    Material.accent: FerloxTheme.primary
    Material.background: FerloxTheme.surfaceContainerHigh
    Material.foreground: FerloxTheme.onSurface

    header: DialogTitle {
        dialog: dialog
    }

    contentItem: Flickable {
        id: scroller
        implicitHeight: items.implicitHeight
        contentWidth: width
        contentHeight: items.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: items
            width: scroller.width
            spacing: Metrics.cardPadding
            TroubleshootingItem { icon: "wifi"; text: "确认两台设备连接同一个 Wi-Fi，且 IP 在同一网段。" }
            TroubleshootingItem { icon: "router"; text: "公寓、酒店或访客网络可能开启 AP 隔离，会阻止设备互访。" }
            TroubleshootingItem { icon: "shield"; text: "iPhone 请在系统设置里允许 Ferlox 使用“本地网络”。" }
            TroubleshootingItem { icon: "smartphone"; text: "传输时尽量保持 Ferlox 在前台，避免手机系统暂停接收服务。" }
            TroubleshootingItem { icon: "add_link"; text: "仍发现不到时，在对方首屏查看本机 IP，然后点“手动连接”。" }
            TroubleshootingItem { icon: "share"; text: "内测反馈时可在设置里导出诊断日志，方便定位问题。" }
            TroubleshootingItem { icon: "computer"; text: "两台电脑互传时：两台电脑须在同一子网（例如都是 192.168.1.x），且防火墙放行 UDP 40445（发现设备）和 TCP 40446（传输文件）。" }
            TroubleshootingItem { icon: "security"; text: "ufw 防火墙（Ubuntu、Debian 等）：\nsudo ufw allow 40445/udp\nsudo ufw allow 40446/tcp" }
            TroubleshootingItem { icon: "security"; text: "firewalld 防火墙（Fedora 等）：\nsudo firewall-cmd --permanent --add-port=40445/udp\nsudo firewall-cmd --permanent --add-port=40446/tcp\nsudo firewall-cmd --reload" }
        }
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        background: null
        leftPadding: Metrics.gapLarge
        rightPadding: Metrics.gapLarge
        bottomPadding: Metrics.gapMedium
        PillButton {
            objectName: "understoodButton"
            kind: "filled"
            touchTarget: true
            text: "知道了"
            onClicked: dialog.close()
        }
    }

    // An icon aligned with the first line, then the text wrapping beside it.
    component TroubleshootingItem: RowLayout {
        id: item
        required property string icon
        required property string text

        Layout.fillWidth: true
        spacing: Metrics.gapMedium
        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            name: item.icon
            size: Metrics.iconButtonGlyph
            color: FerloxTheme.primary
        }
        PlainText {
            Layout.fillWidth: true
            text: item.text
            textFormat: Text.PlainText
            color: FerloxTheme.onSurface
            font.pixelSize: Metrics.bodyMedium
            wrapMode: Text.Wrap
        }
    }
}
