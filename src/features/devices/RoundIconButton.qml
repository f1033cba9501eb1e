import QtQuick
import QtQuick.Controls
import Ferlox

// A round icon button with a tooltip (shown on hover and on keyboard focus); `tonal` fills it
// with the secondary container colour.
PressableSurface {
    id: button

    required property string iconName
    required property string tooltip
    property bool tonal: false

    containerColor: tonal ? FerloxTheme.secondaryContainer : "transparent"
    contentColor: tonal ? FerloxTheme.onSecondaryContainer : FerloxTheme.onSurfaceVariant
    implicitWidth: 40
    implicitHeight: 40
    padding: 0
    text: tooltip

    contentItem: Item {
        SymbolIcon {
            anchors.centerIn: parent
            name: button.iconName
            color: button.contentColor
        }
    }

    ToolTip.text: tooltip
    ToolTip.visible: hovered || visualFocus
    ToolTip.delay: hovered ? 500 : 0
}
