import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ferlox

ApplicationWindow {
    id: window
    width: 1200
    height: 800
    visible: true
    title: "Ferlox"

    Material.theme: Material.System
    Material.primary: Material.theme === Material.Dark ? "#64CCC5" : "#176B87"
    Material.accent: Material.theme === Material.Dark ? "#64CCC5" : "#176B87"

    header: ToolBar {
        Material.foreground: "white"
        Label {
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.leftMargin: 16
            text: "Ferlox"
            font.pixelSize: 20
            font.weight: Font.Medium
        }
    }

    DevicesPage {
        anchors.fill: parent
    }
}
