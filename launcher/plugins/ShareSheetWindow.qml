import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The share sheet: what to do with one file. Emits chosen with the action's number, or -1
// when the window is closed without a choice.
ApplicationWindow {
    id: sheet

    required property string fileName
    signal chosen(int action)

    property bool answered: false
    function answer(action) {
        if (answered)
            return
        answered = true
        chosen(action)
    }

    title: "分享"
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    width: 380
    height: content.implicitHeight + 40
    visible: true
    onClosing: answer(-1)

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 20
        spacing: 8

        Label {
            Layout.fillWidth: true
            text: sheet.fileName
            // A received file's name, shown as the characters it holds (never as markup).
            textFormat: Text.PlainText
            clip: true
            font.pixelSize: 16
            font.weight: Font.DemiBold
            elide: Text.ElideMiddle
        }
        Repeater {
            model: ["用默认应用打开", "用其他应用打开…", "复制文件", "另存副本到…"]
            delegate: Button {
                required property string modelData
                required property int index
                Layout.fillWidth: true
                flat: true
                text: modelData
                onClicked: sheet.answer(index)
            }
        }
        Button {
            Layout.alignment: Qt.AlignRight
            text: "取消"
            onClicked: sheet.close()
        }
    }
}
