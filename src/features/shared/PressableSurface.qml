import QtQuick
import QtQuick.Templates as T
import Ferlox

// The base of the home screen's buttons: reachable with Tab, pressed with Space, Return or
// Enter, with a hover/press state layer and a focus ring in the theme's colours.
T.AbstractButton {
    id: control

    property color containerColor: "transparent"
    property color contentColor: FerloxTheme.primary
    property color borderColor: "transparent"
    property real radius: height / 2

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: control.radius
        color: control.containerColor
        border.width: control.borderColor.a > 0 ? 1 : 0
        border.color: control.borderColor

        // State layer: the content colour over the container while hovered, focused or pressed.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.contentColor
            opacity: control.down ? 0.12 : (control.hovered || control.visualFocus) ? 0.08 : 0
        }
        // Focus ring, shown when the focus came from the keyboard.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: parent.radius + 3
            color: "transparent"
            border.width: 2
            border.color: FerloxTheme.secondary
            visible: control.visualFocus
        }
    }
}
