pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ferlox

// The received-history sheet's content: storage totals, every received file with its
// buttons, and clearing the history. The list is the received-files model seen through a
// HistoryFilterModel, which hides a deleted file's entries at once (fileDeleted) until the
// model itself drops them. The totals are the input's, or the newer ones an action of the
// sheet answered with (fileDeleted, temporaryCleared); a failed action (actionFailed) keeps
// both and shows why. Deleting a file asks first. A received folder is one entry (isFolder)
// whose button opens the folder and whose expand button asks the model to list its files
// under it, indented.
Item {
    id: panel

    // The received files: a HistoryListModel (roles path, fileName, savedName, sizeText,
    // receivedAtText, peerName, isImage, fileIcon: "movie", "image", "description" or
    // "folder", and for folders isFolder, fileCount, groupKey, depth and expanded).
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

    // The totals an action of the sheet answered with, newer than `usage` until the input
    // changes.
    property var _answeredUsage: undefined
    readonly property var _usage: panel._answeredUsage !== undefined ? panel._answeredUsage
                                  : panel.usage === undefined ? null : panel.usage
    // Why the last deletion or clean-up failed ("" when it did not).
    property string _error: ""
    // Asks before a file is deleted (for tests: open, accept(), reject()).
    readonly property alias deleteConfirmation: confirmation

    implicitHeight: column.implicitHeight

    // The file at `path` is gone: every entry with that path leaves the list.
    function fileDeleted(path, newUsage) {
        shownFiles.hidePath(path)
        panel._answeredUsage = newUsage === undefined ? null : newUsage
        panel._error = ""
    }

    function temporaryCleared(newUsage) {
        panel._answeredUsage = newUsage === undefined ? null : newUsage
        panel._error = ""
    }

    // The deletion or clean-up failed: the list and the totals stay as they are.
    function actionFailed(message) {
        panel._error = message
    }

    onUsageChanged: panel._answeredUsage = undefined

    HistoryFilterModel {
        id: shownFiles
        sourceModel: panel.files
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: Metrics.gapMedium

        RowLayout {
            Layout.fillWidth: true
            PlainText {
                Layout.fillWidth: true
                text: "接收历史"
                color: FerloxTheme.onSurface
                font.pixelSize: Metrics.titleLarge
                font.weight: Font.DemiBold
            }
            IconAction {
                objectName: "clearHistoryButton"
                iconName: "delete_sweep"
                tooltip: "清空历史"
                enabled: shownFiles.count > 0
                onClicked: panel.clearHistory()
            }
        }

        PlainText {
            objectName: "historyError"
            Layout.fillWidth: true
            visible: panel._error !== ""
            text: panel._error
            color: FerloxTheme.error
            font.pixelSize: Metrics.bodyMedium
            wrapMode: Text.Wrap
        }

        StorageSummary {
            Layout.fillWidth: true
            usage: panel._usage
        }

        Rectangle {
            objectName: "emptyHistory"
            Layout.fillWidth: true
            visible: shownFiles.count === 0
            implicitHeight: Metrics.emptyBoxHeight
            radius: Metrics.radiusMedium
            color: "transparent"
            border.color: FerloxTheme.outlineVariant
            border.width: 1
            PlainText {
                anchors.centerIn: parent
                text: "还没有收到文件"
                color: FerloxTheme.onSurfaceVariant
                font.pixelSize: Metrics.bodyMedium
            }
        }

        ListView {
            id: list
            objectName: "historyList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: list.contentHeight
            visible: shownFiles.count > 0
            clip: true
            spacing: Metrics.gapSmall
            boundsBehavior: Flickable.StopAtBounds
            model: shownFiles
            ScrollBar.vertical: ScrollBar {}
            delegate: HistoryTile {
                x: _indent
                width: ListView.view.width - _indent
            }
        }
    }

    // The receive folder's totals, its path and its two buttons.
    component StorageSummary: SectionCard {
        id: storage
        required property var usage

        title: "存储占用"

        PlainText {
            visible: storage.usage === null
            text: "正在统计"
            color: FerloxTheme.onSurfaceVariant
            font.pixelSize: Metrics.bodyMedium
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
            font.pixelSize: Metrics.bodyMedium
            wrapMode: Text.Wrap
        }
        PlainText {
            Layout.fillWidth: true
            visible: storage.usage !== null
            text: storage.usage === null ? "" : storage.usage.directoryPath
            color: FerloxTheme.onSurfaceVariant
            font.pixelSize: Metrics.bodySmall
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        Flow {
            Layout.fillWidth: true
            visible: storage.usage !== null
            spacing: Metrics.gapSmall
            PillButton {
                objectName: "openFolderButton"
                kind: "outlined"
                touchTarget: true
                iconName: "folder_open"
                text: "打开目录"
                onClicked: panel.reveal(storage.usage.directoryPath)
            }
            PillButton {
                objectName: "cleanTemporaryButton"
                kind: "outlined"
                touchTarget: true
                iconName: "cleaning_services"
                text: "清理临时文件"
                enabled: storage.usage !== null && storage.usage.temporaryFileCount !== 0
                onClicked: panel.clearTemporary()
            }
        }
    }

    // One received file: thumbnail, name, size, sender, path and its three buttons; or one
    // received folder: its name, file count, size, sender, newest time and path, a button that
    // opens it and one that lists its files.
    component HistoryTile: Rectangle {
        id: tile
        required property string path
        required property string savedName
        required property string sizeText
        required property string peerName
        required property string receivedAtText
        required property bool isImage
        required property string fileIcon
        // The row's roles; the folder roles are read from it.
        required property var model
        readonly property bool isFolder: tile.model.isFolder === true
        readonly property int fileCount: tile.model.fileCount || 0
        readonly property string groupKey: tile.model.groupKey || ""
        readonly property bool expanded: tile.model.expanded === true
        readonly property real _indent: (tile.model.depth || 0) > 0 ? Metrics.gapLarge : 0

        implicitHeight: Math.max(tileRow.implicitHeight + 2 * Metrics.gapCompact, Metrics.listRowMinHeight)
        radius: Metrics.radiusMedium
        color: FerloxTheme.surfaceContainerLow
        border.color: FerloxTheme.outlineVariant
        border.width: 1

        RowLayout {
            id: tileRow
            anchors.fill: parent
            anchors.leftMargin: Metrics.gapMedium
            anchors.rightMargin: Metrics.gapTight
            spacing: Metrics.gapMedium

            FileThumbnail {
                side: Metrics.thumbnailMedium
                showPicture: tile.isImage
                imagePath: tile.path
                fallbackIcon: tile.fileIcon
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Metrics.gapHairline
                PlainText {
                    Layout.fillWidth: true
                    text: tile.savedName
                    color: FerloxTheme.onSurface
                    font.pixelSize: Metrics.bodyMedium
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                PlainText {
                    Layout.fillWidth: true
                    text: (tile.isFolder ? tile.fileCount + " 个文件 · " : "") + tile.sizeText + " · " + tile.peerName
                          + " · " + tile.receivedAtText + "\n" + tile.path
                    color: FerloxTheme.onSurfaceVariant
                    font.pixelSize: Metrics.bodySmall
                    wrapMode: Text.WrapAnywhere
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
            IconAction {
                objectName: "revealFileButton"
                iconName: "folder_open"
                // Revealing a folder opens it.
                tooltip: tile.isFolder ? "打开文件夹" : "打开保存位置"
                onClicked: panel.reveal(tile.path)
            }
            IconAction {
                objectName: "expandFolderButton"
                visible: tile.isFolder
                iconName: tile.expanded ? "expand_less" : "expand_more"
                tooltip: tile.expanded ? "收起" : "展开文件"
                onClicked: panel.files.setExpanded(tile.groupKey, !tile.expanded)
            }
            IconAction {
                objectName: "deleteFileButton"
                visible: !tile.isFolder
                iconName: "delete"
                tooltip: "删除文件"
                onClicked: confirmation.ask(tile.path, tile.savedName)
            }
            IconAction {
                objectName: "shareFileButton"
                visible: !tile.isFolder
                iconName: "share"
                tooltip: "分享/导出"
                onClicked: panel.share(tile.path)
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
        width: Metrics.dialogWidthIn(parent, Metrics.dialogWidth)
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
            font.pixelSize: Metrics.bodyMedium
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            background: null
            PillButton {
                objectName: "cancelDeleteButton"
                kind: "text"
                touchTarget: true
                text: "取消"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            PillButton {
                objectName: "confirmDeleteButton"
                kind: "filled"
                touchTarget: true
                text: "删除"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }

    component IconAction: RoundIconButton {
        iconSize: Metrics.iconButtonGlyph
    }
}
