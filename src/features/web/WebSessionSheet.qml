pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Ferlox

// The browser session's sheet: the QR code and address of the session, the browsers that
// asked for access (each allowed or refused here), the files offered to them and what they
// sent. Opening the sheet opens a session; closing it ends the session.
ModalBottomSheet {
    id: sheet

    required property WebSessionController session
    required property var formatBytes

    objectName: "webSessionSheet"
    maxHeightRatio: 0.9

    onOpened: {
        if (!sheet.session.active && !sheet.session.open())
            failure.visible = true
    }
    onClosed: sheet.session.close()

    // The question for a browser that asks for access.
    property var pending: []
    Connections {
        target: sheet.session
        function onConsentRequested(clientId, address, label) {
            sheet.pending = sheet.pending.concat([{ id: clientId, address: address, label: label }])
        }
    }
    function answerFirst(allow) {
        const first = sheet.pending[0]
        sheet.pending = sheet.pending.slice(1)
        sheet.session.answer(first.id, allow)
    }

    FileDialog {
        id: picker
        fileMode: FileDialog.OpenFiles
        onAccepted: sheet.session.offerUrls(picker.selectedFiles)
    }

    // The sheet's one item, so that it takes the height of what it shows.
    Flickable {
        anchors.fill: parent
        implicitHeight: column.implicitHeight
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        // Files dropped anywhere on the sheet are offered.
        DropArea {
            anchors.fill: parent
            onDropped: drop => {
                if (drop.hasUrls)
                    sheet.session.offerUrls(drop.urls)
            }
        }

        ColumnLayout {
            id: column
            width: parent.width
            spacing: Metrics.gapMedium

            PlainText {
                Layout.fillWidth: true
                text: "用浏览器传输"
                color: FerloxTheme.onSurface
                font.pixelSize: Metrics.titleLarge
            }
            PlainText {
                id: failure
                objectName: "webSessionFailure"
                visible: false
                Layout.fillWidth: true
                text: "接收服务尚未运行，无法打开浏览器传输"
                color: FerloxTheme.error
                font.pixelSize: Metrics.bodyMedium
            }
            PlainText {
                Layout.fillWidth: true
                text: "用手机扫描二维码，在浏览器中发送文件到这台电脑，或下载这里提供的文件。"
                wrapMode: Text.Wrap
                color: FerloxTheme.onSurfaceVariant
                font.pixelSize: Metrics.bodyMedium
            }

            QrCodeItem {
                objectName: "webSessionQr"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 240
                Layout.preferredHeight: 240
                text: sheet.session.url
                visible: sheet.session.active
            }

            ComboBox {
                objectName: "webSessionAddress"
                Layout.fillWidth: true
                visible: sheet.session.addresses.length > 1
                model: sheet.session.addresses
                currentIndex: sheet.session.addressIndex
                onActivated: index => sheet.session.addressIndex = index
            }

            RowLayout {
                Layout.fillWidth: true
                PlainText {
                    objectName: "webSessionUrl"
                    Layout.fillWidth: true
                    text: sheet.session.url
                    color: FerloxTheme.onSurface
                    font.pixelSize: Metrics.bodyMedium
                    elide: Text.ElideMiddle
                }
                PillButton {
                    kind: "text"
                    text: "复制链接"
                    enabled: sheet.session.active
                    onClicked: sheet.session.copyUrl()
                }
            }

            // A browser waiting for the user's answer.
            Rectangle {
                objectName: "webSessionConsent"
                Layout.fillWidth: true
                visible: sheet.pending.length > 0
                implicitHeight: consentColumn.implicitHeight + 2 * Metrics.gapMedium
                radius: Metrics.radiusMedium
                color: FerloxTheme.secondaryContainer
                ColumnLayout {
                    id: consentColumn
                    anchors.fill: parent
                    anchors.margins: Metrics.gapMedium
                    PlainText {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: sheet.pending.length > 0
                              ? "允许 " + sheet.pending[0].label + "（" + sheet.pending[0].address + "）通过浏览器访问？"
                              : ""
                        color: FerloxTheme.onSecondaryContainer
                        font.pixelSize: Metrics.bodyLarge
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignRight
                        PillButton { kind: "text"; text: "拒绝"; objectName: "webSessionRefuse"; onClicked: sheet.answerFirst(false) }
                        PillButton { kind: "filled"; text: "允许"; objectName: "webSessionAllow"; onClicked: sheet.answerFirst(true) }
                    }
                }
            }

            component SectionTitle: PlainText {
                Layout.fillWidth: true
                Layout.topMargin: Metrics.gapSmall
                color: FerloxTheme.onSurface
                font.pixelSize: Metrics.titleMedium
            }
            component Line: PlainText {
                Layout.fillWidth: true
                color: FerloxTheme.onSurfaceVariant
                font.pixelSize: Metrics.bodyMedium
            }

            SectionTitle { text: "已连接的浏览器" }
            Line { visible: sheet.session.clients.length === 0; text: "还没有浏览器打开链接" }
            Repeater {
                model: sheet.session.clients
                delegate: Line {
                    required property var modelData
                    text: modelData.label + " · " + modelData.address + " · " + modelData.access
                }
            }

            RowLayout {
                Layout.fillWidth: true
                SectionTitle { text: "提供给浏览器的文件" }
                PillButton {
                    kind: "tonal"
                    dense: true
                    text: "添加文件"
                    enabled: sheet.session.active
                    onClicked: picker.open()
                }
            }
            Line { visible: sheet.session.offers.length === 0; text: "可添加文件或把文件拖到这里" }
            Repeater {
                model: sheet.session.offers
                delegate: RowLayout {
                    id: offerRow
                    required property var modelData
                    Layout.fillWidth: true
                    Line { text: offerRow.modelData.name + " · " + sheet.formatBytes(offerRow.modelData.size) }
                    PillButton { kind: "text"; dense: true; text: "移除"; onClicked: sheet.session.withdraw(offerRow.modelData.id) }
                }
            }

            SectionTitle { text: "文字" }
            RowLayout {
                Layout.fillWidth: true
                TextField {
                    id: textInput
                    objectName: "webSessionTextInput"
                    Layout.fillWidth: true
                    placeholderText: "输入要发给浏览器的文字或链接"
                    enabled: sheet.session.active
                    onAccepted: sendText.clicked()
                }
                PillButton {
                    id: sendText
                    objectName: "webSessionSendText"
                    kind: "tonal"
                    dense: true
                    text: "发送文字"
                    enabled: sheet.session.active && textInput.text.trim().length > 0
                    onClicked: {
                        if (sheet.session.offerText(textInput.text))
                            textInput.text = ""
                    }
                }
            }
            Repeater {
                model: sheet.session.offeredTexts
                delegate: RowLayout {
                    id: offeredText
                    required property var modelData
                    Layout.fillWidth: true
                    Line { text: "已发给浏览器：" + offeredText.modelData.text }
                    PillButton { kind: "text"; dense: true; text: "移除"; onClicked: sheet.session.withdrawText(offeredText.modelData.id) }
                }
            }
            Repeater {
                model: sheet.session.receivedTexts
                delegate: RowLayout {
                    id: receivedText
                    required property var modelData
                    Layout.fillWidth: true
                    Line {
                        objectName: "webSessionReceivedText"
                        text: receivedText.modelData.from + "：" + receivedText.modelData.text
                        color: FerloxTheme.onSurface
                    }
                    PillButton { kind: "text"; dense: true; text: "复制"; onClicked: sheet.session.copyText(receivedText.modelData.text) }
                }
            }

            SectionTitle { text: "浏览器发来的文件" }
            Line { visible: sheet.session.received.length === 0; text: "还没有收到文件" }
            Repeater {
                model: sheet.session.received
                delegate: Line {
                    required property var modelData
                    text: modelData.name + " · " + sheet.formatBytes(modelData.bytes) + " · " + modelData.from
                }
            }

            PlainText {
                Layout.fillWidth: true
                Layout.topMargin: Metrics.gapSmall
                wrapMode: Text.Wrap
                text: "链接相当于密码：拿到它的人都能请求访问。浏览器传输使用未加密的 HTTP，只在信任的网络中使用；关闭此页或 15 分钟无人访问后链接失效。"
                color: FerloxTheme.onSurfaceVariant
                font.pixelSize: Metrics.bodySmall
            }
        }
    }
}
