import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ferlox

// Asks for the other computer's address. Ends once with `finished`: the field's text
// exactly as typed for "添加并探测", undefined for "取消", Escape or a press outside.
Dialog {
    id: dialog

    signal finished(var address)

    property var _result: undefined

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Metrics.dialogWidthIn(parent, Metrics.dialogWidth)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: "添加/探测设备"

    Material.theme: FerloxTheme.dark ? Material.Dark : Material.Light
    Material.accent: FerloxTheme.primary
    Material.background: FerloxTheme.surfaceContainerHigh
    Material.foreground: FerloxTheme.onSurface

    header: DialogTitle {
        dialog: dialog
    }

    onAboutToShow: {
        dialog._result = undefined
        field.text = ""
    }
    onOpened: field.forceActiveFocus()
    onClosed: dialog.finished(dialog._result)

    contentItem: ColumnLayout {
        spacing: Metrics.gapXSmall
        PlainText {
            text: "对方 IP 地址"
            color: field.activeFocus ? FerloxTheme.primary : FerloxTheme.onSurfaceVariant
            font.pixelSize: Metrics.bodySmall
        }
        TextField {
            id: field
            objectName: "addressField"
            Layout.fillWidth: true
            placeholderText: "例如 192.168.3.74"
            placeholderTextColor: FerloxTheme.onSurfaceVariant
            color: FerloxTheme.onSurface
            focus: true
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            selectByMouse: true
            onAccepted: dialog._finishWith(field.text)
        }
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
            onClicked: dialog.close()
        }
        PillButton {
            objectName: "probeButton"
            kind: "filled"
            touchTarget: true
            text: "添加并探测"
            onClicked: dialog._finishWith(field.text)
        }
    }

    function _finishWith(text) {
        dialog._result = text
        dialog.close()
    }
}
