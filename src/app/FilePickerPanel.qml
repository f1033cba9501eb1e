pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Ferlox

// The body of the program's own file dialog: one folder's entries (folders first), a way up,
// a filter (the given extensions, or every file) and the buttons "打开" and "取消".
//
// Selection as in a desktop file manager: a click selects one entry, Ctrl+click adds or
// removes one, Shift+click selects the range from the last clicked entry, Ctrl+A selects
// every file. A double click (or Return) on a folder opens it; "打开" on a selection that is
// one folder opens that folder too. Only files are ever chosen.
//
// With `chooseFolder` it lists folders only and "选择此文件夹" chooses the folder shown (or
// the one folder selected).
FocusScope {
    id: panel

    required property string title
    // The folder shown first (a file URL).
    required property url startFolder
    // Lower-case extensions without dot for the first filter; empty: only "所有文件".
    property var extensions: []
    // Several files at once (otherwise a new selection replaces the old one).
    property bool multiple: true
    property bool chooseFolder: false

    // The folder shown (a file URL) and the chosen entries' local paths, in list order.
    readonly property alias currentFolder: folderModel.folder
    readonly property list<string> selectedPaths: _paths(selection)
    // Rows of the list that are selected, in ascending order.
    property var selection: []
    // Where a Shift+click range starts.
    property int anchorRow: -1

    signal accepted()
    signal rejected()

    Material.theme: FerloxTheme.dark ? Material.Dark : Material.Light
    Material.primary: FerloxTheme.primary
    Material.accent: FerloxTheme.primary
    Material.background: FerloxTheme.surfaceContainerHigh
    Material.foreground: FerloxTheme.onSurface

    readonly property bool _filtered: panel.extensions.length > 0 && filterBox.currentIndex === 0
    readonly property var _globs: {
        const globs = []
        for (const extension of panel.extensions)
            globs.push("*." + extension)
        return globs
    }

    function openFolder(url) {
        panel.selection = []
        panel.anchorRow = -1
        folderModel.folder = url
        list.currentIndex = -1
    }

    function goUp() {
        if (folderModel.parentFolder.toString() !== "")
            openFolder(folderModel.parentFolder)
    }

    function isFolder(row) {
        return folderModel.isFolder(row)
    }

    // A click on `row` with the keyboard modifiers of that click.
    function clickRow(row, modifiers) {
        const range = (modifiers & Qt.ShiftModifier) && panel.anchorRow >= 0 && panel.multiple
        const toggle = (modifiers & Qt.ControlModifier) && panel.multiple
        let rows
        if (range) {
            rows = toggle ? panel.selection.slice() : []
            const from = Math.min(panel.anchorRow, row)
            const to = Math.max(panel.anchorRow, row)
            for (let r = from; r <= to; ++r)
                if (rows.indexOf(r) < 0)
                    rows.push(r)
        } else if (toggle) {
            rows = panel.selection.filter(r => r !== row)
            if (rows.length === panel.selection.length)
                rows.push(row)
            panel.anchorRow = row
        } else {
            rows = [row]
            panel.anchorRow = row
        }
        panel.selection = rows.sort((a, b) => a - b)
        list.currentIndex = row
    }

    function selectAll() {
        if (!panel.multiple || panel.chooseFolder)
            return
        const rows = []
        for (let r = 0; r < folderModel.count; ++r)
            if (!isFolder(r))
                rows.push(r)
        panel.selection = rows
    }

    // Opens the folder at `row`, or chooses the file there.
    function activateRow(row) {
        if (isFolder(row)) {
            openFolder(folderModel.get(row, "fileUrl"))
        } else if (!panel.chooseFolder) {
            panel.selection = [row]
            panel.accepted()
        }
    }

    // "打开" / "选择此文件夹".
    function accept() {
        const rows = panel.selection
        if (rows.length === 1 && isFolder(rows[0]) && !panel.chooseFolder) {
            openFolder(folderModel.get(rows[0], "fileUrl"))
            return
        }
        if (panel.chooseFolder || panel.selectedPaths.length > 0)
            panel.accepted()
    }

    // The selected files' paths; with chooseFolder the one selected folder or the folder shown.
    function _paths(rows) {
        if (panel.chooseFolder) {
            if (rows.length === 1 && isFolder(rows[0]))
                return [folderModel.get(rows[0], "filePath")]
            return [_localPath(folderModel.folder)]
        }
        const paths = []
        for (const row of rows)
            if (row < folderModel.count && !isFolder(row))
                paths.push(folderModel.get(row, "filePath"))
        return paths
    }

    function _localPath(url) {
        return decodeURIComponent(url.toString().replace(/^file:\/\//, ""))
    }

    FolderListModel {
        id: folderModel
        folder: panel.startFolder
        showDirsFirst: true
        showDotAndDotDot: false
        showHidden: false
        showFiles: !panel.chooseFolder
        caseSensitive: false
        sortCaseSensitive: false
        nameFilters: panel._filtered ? panel._globs : []
        // A new listing (another folder or filter) keeps no stale rows selected.
        onCountChanged: {
            panel.selection = panel.selection.filter(row => row < folderModel.count)
            if (panel.anchorRow >= folderModel.count)
                panel.anchorRow = -1
        }
    }

    Rectangle {
        anchors.fill: parent
        color: FerloxTheme.surfaceContainerHigh
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Metrics.gapLarge
        spacing: Metrics.gapSmall

        Label {
            objectName: "pickerTitle"
            Layout.fillWidth: true
            text: panel.title
            textFormat: Text.PlainText
            color: FerloxTheme.onSurface
            font.pixelSize: Metrics.titleLarge
            elide: Text.ElideRight
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Metrics.gapSmall
            RoundIconButton {
                objectName: "upButton"
                iconName: "arrow_upward"
                tooltip: "上一级"
                enabled: folderModel.parentFolder.toString() !== ""
                onClicked: panel.goUp()
            }
            Label {
                objectName: "folderPath"
                Layout.fillWidth: true
                text: panel._localPath(folderModel.folder)
                textFormat: Text.PlainText
                color: FerloxTheme.onSurfaceVariant
                elide: Text.ElideMiddle
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: Metrics.radiusSmall
            color: FerloxTheme.surface
            border.color: FerloxTheme.outlineVariant
            border.width: 1

            ListView {
                id: list
                objectName: "pickerEntries"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                focus: true
                keyNavigationEnabled: true
                boundsBehavior: Flickable.StopAtBounds
                model: folderModel
                currentIndex: -1
                ScrollBar.vertical: ScrollBar {}

                Keys.onPressed: event => {
                    if (event.matches(StandardKey.SelectAll)) {
                        panel.selectAll()
                        event.accepted = true
                    } else if (event.key === Qt.Key_Backspace) {
                        panel.goUp()
                        event.accepted = true
                    } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && list.currentIndex >= 0) {
                        if (panel.selection.length > 1)
                            panel.accept()
                        else
                            panel.activateRow(list.currentIndex)
                        event.accepted = true
                    } else if ((event.key === Qt.Key_Up || event.key === Qt.Key_Down) && folderModel.count > 0) {
                        const step = event.key === Qt.Key_Up ? -1 : 1
                        const row = Math.max(0, Math.min(folderModel.count - 1, list.currentIndex + step))
                        panel.clickRow(row, event.modifiers & Qt.ShiftModifier)
                        event.accepted = true
                    }
                }

                delegate: Rectangle {
                    id: entry
                    required property int index
                    required property string fileName
                    required property bool fileIsDir

                    readonly property bool selected: panel.selection.indexOf(entry.index) >= 0

                    width: ListView.view.width
                    height: Metrics.pickerRowHeight
                    color: entry.selected ? FerloxTheme.secondaryContainer
                                          : entryMouse.containsMouse ? Metrics.tint(FerloxTheme.onSurface, 0.06)
                                                                     : "transparent"

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: Metrics.gapMedium
                        anchors.rightMargin: Metrics.gapMedium
                        spacing: Metrics.gapMedium
                        SymbolIcon {
                            name: entry.fileIsDir ? "folder" : "description"
                            size: Metrics.iconSmall
                            color: entry.fileIsDir ? FerloxTheme.primary : FerloxTheme.onSurfaceVariant
                        }
                        Label {
                            Layout.fillWidth: true
                            text: entry.fileName
                            textFormat: Text.PlainText
                            color: entry.selected ? FerloxTheme.onSecondaryContainer : FerloxTheme.onSurface
                            elide: Text.ElideMiddle
                        }
                    }

                    MouseArea {
                        id: entryMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: mouse => {
                            list.forceActiveFocus()
                            panel.clickRow(entry.index, mouse.modifiers)
                        }
                        onDoubleClicked: panel.activateRow(entry.index)
                    }
                }

                Label {
                    anchors.centerIn: parent
                    visible: folderModel.status === FolderListModel.Ready && folderModel.count === 0
                    text: panel.chooseFolder ? "此文件夹中没有子文件夹" : "此文件夹中没有可选的文件"
                    color: FerloxTheme.onSurfaceVariant
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Metrics.gapSmall

            ComboBox {
                id: filterBox
                objectName: "filterBox"
                visible: !panel.chooseFolder
                Layout.preferredWidth: Metrics.pickerFilterWidth
                model: panel.extensions.length > 0 ? ["图片和视频", "所有文件"] : ["所有文件"]
                // The rows change with the filter: nothing stays selected.
                onCurrentIndexChanged: {
                    panel.selection = []
                    panel.anchorRow = -1
                }
            }
            Label {
                Layout.fillWidth: true
                visible: !panel.chooseFolder
                text: panel.selection.length > 0 ? "已选择 " + panel.selectedPaths.length + " 个文件" : ""
                color: FerloxTheme.onSurfaceVariant
                elide: Text.ElideRight
            }
            Item {
                Layout.fillWidth: true
                visible: panel.chooseFolder
            }
            PillButton {
                objectName: "cancelButton"
                kind: "text"
                touchTarget: true
                text: "取消"
                onClicked: panel.rejected()
            }
            PillButton {
                objectName: "acceptButton"
                kind: "filled"
                touchTarget: true
                text: panel.chooseFolder ? "选择此文件夹" : "打开"
                enabled: panel.chooseFolder || panel.selection.length > 0
                onClicked: panel.accept()
            }
        }
    }

    Keys.onEscapePressed: panel.rejected()
}
