pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ferlox

// Answers the controller's requests with plain dialogs. The real sheets and dialogs take
// its place by handling the same request signals of the bridge.
Item {
    id: host

    required property QmlPageUi bridge
    required property DevicesPageState controller

    Connections {
        target: host.bridge

        function onLargeBatchRequested(requestId, title, message) {
            largeBatch.requestId = requestId
            largeBatch.title = title
            largeBatch.message = message
            largeBatch.open()
        }
        function onProbeAddressRequested(requestId) {
            probe.requestId = requestId
            probeField.text = ""
            probe.open()
        }
        function onTroubleshootingRequested(requestId) {
            notice.show(requestId, "故障排查", "请确认两台设备连接同一网络，并允许 Ferlox 通过防火墙。")
        }
        function onHistoryRequested() {
            notice.show(-1, "接收历史", "已接收 " + host.controller.receivedFiles.count + " 个文件")
        }
        function onHistoryCloseRequested() {
            notice.close()
        }
        function onSettingsRequested(input) {
            notice.show(-1, "设置", input.deviceName + "\n" + (input.receiveDirectoryPath || ""))
        }
    }

    Dialog {
        id: largeBatch
        property int requestId: -1
        property string message
        property bool answered: false
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        onAboutToShow: answered = false
        Label {
            width: 360
            wrapMode: Text.Wrap
            text: largeBatch.message
        }
        footer: DialogButtonBox {
            Button {
                text: "取消"
                flat: true
                onClicked: largeBatch.reply(false)
            }
            Button {
                text: "继续发送"
                highlighted: true
                onClicked: largeBatch.reply(true)
            }
        }
        function reply(value) {
            answered = true
            host.bridge.answer(requestId, value)
            close()
        }
        onClosed: if (!answered) host.bridge.answer(requestId, undefined)
    }

    Dialog {
        id: probe
        property int requestId: -1
        property bool answered: false
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "手动连接"
        onAboutToShow: answered = false
        TextField {
            id: probeField
            width: 280
            placeholderText: "192.168.1.8"
        }
        standardButtons: Dialog.Cancel | Dialog.Ok
        onAccepted: {
            answered = true
            host.bridge.answer(requestId, probeField.text)
        }
        onClosed: if (!answered) host.bridge.answer(requestId, undefined)
    }

    Dialog {
        id: notice
        property int requestId: -1
        property string text
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        standardButtons: Dialog.Close
        Label {
            width: 360
            wrapMode: Text.Wrap
            text: notice.text
        }
        function show(id, heading, body) {
            requestId = id
            title = heading
            text = body
            open()
        }
        onClosed: if (requestId >= 0) host.bridge.answer(requestId, true)
    }
}
