import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ferlox

// The question before the main window closes while a transfer runs. Ends once with
// `answered`: true for "退出", false for "取消", Escape or a press outside.
Dialog {
    id: dialog

    signal answered(bool quit)

    property bool _quit: false

    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    width: Metrics.dialogWidthIn(parent, Metrics.dialogWidthNarrow)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: "退出 Ferlox？"

    Material.theme: FerloxTheme.dark ? Material.Dark : Material.Light
    Material.accent: FerloxTheme.primary
    Material.background: FerloxTheme.surfaceContainerHigh
    Material.foreground: FerloxTheme.onSurface

    onClosed: dialog.answered(dialog._quit)

    contentItem: Label {
        text: "有传输正在进行，确定退出？未完成的传输会中断。"
        color: FerloxTheme.onSurfaceVariant
        font.pixelSize: Metrics.bodyMedium
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        background: null
        leftPadding: Metrics.gapLarge
        rightPadding: Metrics.gapLarge
        bottomPadding: Metrics.gapMedium
        spacing: Metrics.gapSmall
        PillButton {
            objectName: "stayButton"
            kind: "text"
            touchTarget: true
            text: "取消"
            onClicked: dialog.close()
        }
        PillButton {
            objectName: "quitButton"
            kind: "filled"
            touchTarget: true
            text: "退出"
            onClicked: {
                dialog._quit = true
                dialog.close()
            }
        }
    }
}
