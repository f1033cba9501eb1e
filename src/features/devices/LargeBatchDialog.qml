import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ferlox

// The question before a large batch is sent. Ends once with `finished`: true for
// "继续发送", false for "取消", undefined when dismissed by a press outside or Escape.
Dialog {
    id: dialog

    required property string message

    signal finished(var accepted)

    property var _result: undefined

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Metrics.dialogWidthIn(parent, Metrics.dialogWidthWide)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Material.theme: FerloxTheme.dark ? Material.Dark : Material.Light
    Material.accent: FerloxTheme.primary
    Material.background: FerloxTheme.surfaceContainerHigh
    Material.foreground: FerloxTheme.onSurface

    header: DialogTitle {
        dialog: dialog
    }

    onAboutToShow: dialog._result = undefined
    onClosed: dialog.finished(dialog._result)

    contentItem: PlainText {
        text: dialog.message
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
            objectName: "cancelButton"
            kind: "text"
            touchTarget: true
            text: "取消"
            onClicked: dialog._finishWith(false)
        }
        PillButton {
            objectName: "continueButton"
            kind: "filled"
            touchTarget: true
            text: "继续发送"
            onClicked: dialog._finishWith(true)
        }
    }

    function _finishWith(accepted) {
        dialog._result = accepted
        dialog.close()
    }
}
