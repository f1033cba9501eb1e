pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ferlox

// The home screen, bound to its controller: the status line, this device's address, the
// nearby devices with their send buttons, the waiting offers and the transfer queue.
Pane {
    id: page
    padding: 24

    readonly property alias controller: pageState

    DevicesPageState {
        id: pageState
    }

    PageUiHost {
        bridge: pageState.ui
        controller: pageState
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                text: "附近设备"
                font.pixelSize: 22
                font.weight: Font.DemiBold
            }
            Button {
                text: "手动连接"
                flat: true
                onClicked: pageState.showProbeDialog()
            }
            Button {
                text: "接收历史"
                flat: true
                onClicked: pageState.openHistory()
            }
            Button {
                text: "设置"
                flat: true
                onClicked: pageState.openSettings()
            }
        }

        Label {
            objectName: "localAddress"
            Layout.fillWidth: true
            text: "本机 IP  " + (pageState.localAddresses.length > 0 ? pageState.localAddresses.join(", ") : "读取中")
        }
        Label {
            objectName: "statusLine"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: pageState.hasStatusMessage ? pageState.statusMessage : "准备启动发现服务"
            opacity: 0.8
        }

        ListView {
            id: deviceList
            objectName: "deviceList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(contentHeight, 40)
            interactive: false
            model: pageState.devices
            delegate: RowLayout {
                id: deviceRow
                required property string deviceId
                required property string name
                required property string platformLabel
                required property string host
                required property int port
                required property string lastSeenText
                required property int pendingOfferCount
                width: deviceList.width
                Label {
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: deviceRow.name + " · " + deviceRow.platformLabel + " · " + deviceRow.host + ":"
                          + deviceRow.port + " · " + deviceRow.lastSeenText
                }
                Button {
                    visible: deviceRow.pendingOfferCount > 0
                    text: "接收 " + deviceRow.pendingOfferCount
                    onClicked: pageState.acceptOffersFromDevice(deviceRow.deviceId)
                }
                Button {
                    text: "发送"
                    highlighted: true
                    onClicked: pageState.pickAndSend(deviceRow.deviceId)
                }
            }
        }

        ListView {
            id: offerList
            Layout.fillWidth: true
            Layout.preferredHeight: contentHeight
            interactive: false
            model: pageState.pullOffers
            delegate: RowLayout {
                id: offerRow
                required property string offerId
                required property string name
                required property string deviceName
                required property string sizeText
                width: offerList.width
                Label {
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: offerRow.name + " · " + offerRow.deviceName + " · " + offerRow.sizeText
                }
                Button {
                    text: "拒绝"
                    flat: true
                    onClicked: pageState.rejectPullOffer(offerRow.offerId)
                }
                Button {
                    text: "接收"
                    highlighted: true
                    onClicked: pageState.acceptPullOffer(offerRow.offerId)
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                text: "传输队列"
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            Button {
                text: "重试失败项"
                flat: true
                onClicked: pageState.retryFailedTransfers()
            }
        }

        ListView {
            id: taskList
            objectName: "taskList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: pageState.tasks
            delegate: ColumnLayout {
                id: taskRow
                required property string taskId
                required property string fileName
                required property string statusText
                required property string bytesText
                required property double progress
                required property bool canToggle
                required property bool toggleResumes
                required property string toggleLabel
                required property bool canCancel
                width: taskList.width
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: taskRow.fileName + " · " + taskRow.bytesText
                    }
                    Label {
                        text: taskRow.statusText
                    }
                    Button {
                        flat: true
                        text: taskRow.toggleLabel
                        enabled: taskRow.canToggle
                        onClicked: taskRow.toggleResumes ? pageState.resumeTask(taskRow.taskId)
                                                         : pageState.pauseTask(taskRow.taskId)
                    }
                    Button {
                        flat: true
                        text: "取消"
                        enabled: taskRow.canCancel
                        onClicked: pageState.cancelTask(taskRow.taskId)
                    }
                }
                ProgressBar {
                    Layout.fillWidth: true
                    value: taskRow.progress
                }
            }
        }
    }
}
