import QtQuick
import QtQuick.Controls
import Ferlox

// A round icon button with a tooltip (shown on hover and on keyboard focus), which is also
// its accessible name; `tonal` fills it with the secondary container colour. Disabled, its
// glyph fades as Material draws it.
PressableSurface {
    id: button

    required property string iconName
    required property string tooltip
    property bool tonal: false
    // Edge length of the button and of its glyph.
    property real side: Metrics.iconButtonSize
    property real iconSize: Metrics.iconMedium

    containerColor: tonal ? FerloxTheme.secondaryContainer : "transparent"
    contentColor: tonal ? FerloxTheme.onSecondaryContainer : FerloxTheme.onSurfaceVariant
    implicitWidth: side
    implicitHeight: side
    padding: 0
    text: tooltip

    contentItem: Item {
        SymbolIcon {
            anchors.centerIn: parent
            name: button.iconName
            size: button.iconSize
            color: button.contentColor
            opacity: button.enabled ? 1 : 0.38
        }
    }

    ToolTip.text: tooltip
    ToolTip.visible: hovered || visualFocus
    ToolTip.delay: hovered ? 500 : 0
}
