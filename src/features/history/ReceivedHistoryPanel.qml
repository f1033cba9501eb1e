pragma ComponentBehavior: Bound
import QtQuick
import QtQml.Models
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ferlox

// The received-history sheet's content: storage totals, every received file with its
// buttons, and clearing the history. It keeps its own copies of the list and the totals,
// taken from its inputs when it is created or given new ones, and updates them from the
// results of its own actions (fileDeleted, temporaryCleared), so they show at once; a
// failed action (actionFailed) keeps both and shows why. Deleting a file asks first.
Item {
    id: panel

    // The received files: a HistoryListModel (roles path, fileName, savedName, sizeText,
    // receivedAtText, peerName, isImage and fileIcon: "movie", "image" or "description").
    required property var files
    // The storage totals (directoryPath, fileBytes, temporaryBytes, fileCount,
    // temporaryFileCount), or null while they are not yet computed.
    required property var usage
    // Byte count → text, the formatter every screen uses.
    required property var formatBytes

    signal reveal(string path)
    signal share(string path)
    signal clearHistory()
    // Answer with temporaryCleared(newUsage) when the clean-up is done.
    signal clearTemporary()
    // Sent once the user confirmed. Answer with fileDeleted(path, newUsage) when the file
    // is deleted, or actionFailed(message).
    signal deleteFile(string path, string fileName)

    property var _files: []
    property var _usage: null
    // Why the last deletion or clean-up failed ("" when it did not).
    property string _error: ""
    // Asks before a file is deleted (for tests: open, accept(), reject()).
    readonly property alias deleteConfirmation: confirmation

    implicitHeight: column.implicitHeight

    // The file at `path` is gone: every entry with that path leaves the list.
    function fileDeleted(path, newUsage) {
        panel._files = panel._files.filter(file => file.path !== path)
        panel._usage = newUsage === undefined ? null : newUsage
        panel._error = ""
    }

    function temporaryCleared(newUsage) {
        panel._usage = newUsage === undefined ? null : newUsage
        panel._error = ""
    }

    // The deletion or clean-up failed: the list and the totals stay as they are.
    function actionFailed(message) {
        panel._error = message
    }

    function _takeInputs() {
        panel._files = panel._rowsOf(panel.files)
        panel._usage = panel.usage === undefined ? null : panel.usage
    }

    function _rowsOf(files) {
        if (Array.isArray(files))
            return files.slice()
        reader.model = files
        const rows = []
        for (let i = 0; i < reader.items.count; ++i) {
            const row = reader.items.get(i).model
            rows.push({ path: row.path, fileName: row.fileName, savedName: row.savedName,
                        sizeText: row.sizeText, receivedAtText: row.receivedAtText,
                        peerName: row.peerName, isImage: row.isImage, fileIcon: row.fileIcon })
        }
        reader.model = null
        return rows
    }

    onFilesChanged: panel._takeInputs()
    onUsageChanged: panel._usage = panel.usage === undefined ? null : panel.usage
    Component.onCompleted: panel._takeInputs()

    // Reads the rows of whatever model the files come in.
    DelegateModel {
        id: reader
        delegate: Item {}
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            PlainText {
                Layout.fillWidth: true
                text: "接收历史"
                color: FerloxTheme.onSurface
                font.pixelSize: 22 * FerloxTheme.textScale
                font.weight: Font.DemiBold
            }
            IconAction {
                objectName: "clearHistoryButton"
                glyph: "delete_sweep"
                label: "清空历史"
                enabled: panel._files.length > 0
                onClicked: panel.clearHistory()
            }
        }

        PlainText {
            objectName: "historyError"
            Layout.fillWidth: true
            visible: panel._error !== ""
            text: panel._error
            color: FerloxTheme.error
            font.pixelSize: 14 * FerloxTheme.textScale
            wrapMode: Text.Wrap
        }

        StorageSummary {
            Layout.fillWidth: true
            usage: panel._usage
        }

        Rectangle {
            objectName: "emptyHistory"
            Layout.fillWidth: true
            visible: panel._files.length === 0
            implicitHeight: 96
            radius: 12
            color: "transparent"
            border.color: FerloxTheme.outlineVariant
            border.width: 1
            PlainText {
                anchors.centerIn: parent
                text: "还没有收到文件"
                color: FerloxTheme.onSurfaceVariant
                font.pixelSize: 14 * FerloxTheme.textScale
            }
        }

        ListView {
            id: list
            objectName: "historyList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: list.contentHeight
            visible: panel._files.length > 0
            clip: true
            spacing: 8
            boundsBehavior: Flickable.StopAtBounds
            model: panel._files
            ScrollBar.vertical: ScrollBar {}
            delegate: HistoryTile {
                width: ListView.view.width
            }
        }
    }

    // The receive folder's totals, its path and its two buttons.
    component StorageSummary: Rectangle {
        id: storage
        required property var usage

        implicitHeight: storageColumn.implicitHeight + 28
        radius: 12
        color: FerloxTheme.surfaceContainerHighest
        border.color: FerloxTheme.outlineVariant
        border.width: 1

        ColumnLayout {
            id: storageColumn
            anchors.fill: parent
            anchors.margins: 14
            spacing: 6

            PlainText {
                text: "存储占用"
                color: FerloxTheme.onSurface
                font.pixelSize: 16 * FerloxTheme.textScale
                font.weight: Font.DemiBold
            }
            PlainText {
                visible: storage.usage === null
                text: "正在统计"
                color: FerloxTheme.onSurfaceVariant
                font.pixelSize: 14 * FerloxTheme.textScale
            }
            PlainText {
                objectName: "storageTotals"
                Layout.fillWidth: true
                visible: storage.usage !== null
                text: storage.usage === null ? ""
                      : panel.formatBytes(storage.usage.fileBytes + storage.usage.temporaryBytes)
                        + " · " + storage.usage.fileCount + " 个文件 · "
                        + storage.usage.temporaryFileCount + " 个临时文件"
                color: FerloxTheme.onSurface
                font.pixelSize: 14 * FerloxTheme.textScale
                wrapMode: Text.Wrap
            }
            PlainText {
                Layout.fillWidth: true
                visible: storage.usage !== null
                text: storage.usage === null ? "" : storage.usage.directoryPath
                color: FerloxTheme.onSurfaceVariant
                font.pixelSize: 12 * FerloxTheme.textScale
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            Flow {
                Layout.fillWidth: true
                visible: storage.usage !== null
                spacing: 8
                ActionButton {
                    objectName: "openFolderButton"
                    glyph: "folder_open"
                    text: "打开目录"
                    onClicked: panel.reveal(storage.usage.directoryPath)
                }
                ActionButton {
                    objectName: "cleanTemporaryButton"
                    glyph: "cleaning_services"
                    text: "清理临时文件"
                    enabled: storage.usage !== null && storage.usage.temporaryFileCount !== 0
                    onClicked: panel.clearTemporary()
                }
            }
        }
    }

    // One received file: thumbnail, name, size, sender, path and its three buttons.
    component HistoryTile: Rectangle {
        id: tile
        required property var modelData

        implicitHeight: Math.max(tileRow.implicitHeight + 20, 64)
        radius: 12
        color: FerloxTheme.surfaceContainerLow
        border.color: FerloxTheme.outlineVariant
        border.width: 1

        RowLayout {
            id: tileRow
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 6
            spacing: 12

            FileThumbnail {
                side: 44
                showPicture: tile.modelData.isImage
                imagePath: tile.modelData.path
                fallbackIcon: tile.modelData.fileIcon
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                PlainText {
                    Layout.fillWidth: true
                    text: tile.modelData.savedName
                    color: FerloxTheme.onSurface
                    font.pixelSize: 14 * FerloxTheme.textScale
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                PlainText {
                    Layout.fillWidth: true
                    text: tile.modelData.sizeText + " · " + tile.modelData.peerName + " · "
                          + tile.modelData.receivedAtText + "\n" + tile.modelData.path
                    color: FerloxTheme.onSurfaceVariant
                    font.pixelSize: 12 * FerloxTheme.textScale
                    wrapMode: Text.WrapAnywhere
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
            IconAction {
                objectName: "revealFileButton"
                glyph: "folder_open"
                label: "打开保存位置"
                onClicked: panel.reveal(tile.modelData.path)
            }
            IconAction {
                objectName: "deleteFileButton"
                glyph: "delete"
                label: "删除文件"
                onClicked: confirmation.ask(tile.modelData.path, tile.modelData.savedName)
            }
            IconAction {
                objectName: "shareFileButton"
                glyph: "share"
                label: "分享/导出"
                onClicked: panel.share(tile.modelData.path)
            }
        }
    }

    DeleteConfirmation {
        id: confirmation
    }

    // "删除文件？" with the file's name; "删除" sends deleteFile, "取消" does nothing.
    component DeleteConfirmation: Dialog {
        id: dialog
        property string path: ""
        property string fileName: ""

        function ask(path, fileName) {
            dialog.path = path
            dialog.fileName = fileName
            dialog.open()
        }

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 420, 420)
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        title: "删除文件？"
        Material.background: FerloxTheme.surfaceContainerHigh
        Material.foreground: FerloxTheme.onSurface

        onAccepted: panel.deleteFile(dialog.path, dialog.fileName)

        contentItem: Label {
            objectName: "deleteConfirmationText"
            text: "“" + dialog.fileName + "”将从磁盘删除，无法恢复。"
            textFormat: Text.PlainText
            color: FerloxTheme.onSurfaceVariant
            font.pixelSize: 14 * FerloxTheme.textScale
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            background: null
            ActionButton {
                objectName: "cancelDeleteButton"
                text: "取消"
                background: null
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            ActionButton {
                objectName: "confirmDeleteButton"
                text: "删除"
                filled: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }

    component IconAction: ToolButton {
        id: action
        required property string glyph
        required property string label

        padding: 0
        implicitWidth: 40
        implicitHeight: 40
        contentItem: MaterialGlyph {
            name: action.glyph
            size: 22
            color: FerloxTheme.onSurfaceVariant
            // The disabled look of Material: the same ink, faded.
            opacity: action.enabled ? 1 : 0.38
        }
        Accessible.name: action.label
        ToolTip.text: action.label
        ToolTip.visible: action.hovered
        ToolTip.delay: 500
    }
}
