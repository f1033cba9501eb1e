import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The home screen. Until the controller drives it, it shows the device column's heading
// and the empty-list hint.
Pane {
    id: page
    padding: 24

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        Label {
            text: "附近设备"
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }
        Label {
            Layout.fillWidth: true
            text: "正在搜索同一局域网内的设备…"
            wrapMode: Text.Wrap
            opacity: 0.7
        }
        Item { Layout.fillHeight: true }
    }
}
