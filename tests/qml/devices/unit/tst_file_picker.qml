import QtQuick
import QtTest
import Ferlox

// The program's own file dialog as a function of its inputs, over a fixture folder
// (sub/, a.jpg, b.PNG, c.mp4, d.jpeg, notes.txt): which clicks and keys select which
// files, the filter, folder navigation and its texts.
Item {
    id: root
    width: 800
    height: 600

    readonly property url fixture: Qt.resolvedUrl("../fixtures/picker")

    Component {
        id: panelComponent
        FilePickerPanel {
            width: 720
            height: 520
            title: "选择要发送的文件"
            startFolder: root.fixture
            extensions: ["jpg", "png", "mp4", "jpeg"]
        }
    }

    SignalSpy {
        id: acceptedSpy
        signalName: "accepted"
    }

    TestCase {
        name: "FilePicker"
        when: windowShown

        function findNamed(item, name) {
            if (item.objectName === name)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findNamed(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function visibleTexts(item) {
            let texts = []
            if (!item.visible)
                return texts
            if (typeof item.text === "string" && item.font !== undefined && item.text !== "")
                texts.push(item.text)
            for (let i = 0; i < item.children.length; ++i)
                texts = texts.concat(visibleTexts(item.children[i]))
            return texts
        }

        // A panel with the fixture folder listed (filtered: sub, a, b, c, d).
        function listedPanel() {
            const panel = createTemporaryObject(panelComponent, root)
            verify(panel)
            const list = findNamed(panel, "pickerEntries")
            tryCompare(list, "count", 5)
            tryVerify(() => list.itemAtIndex(4) !== null)
            acceptedSpy.clear()
            acceptedSpy.target = panel
            return panel
        }

        function names(panel) {
            return panel.selectedPaths.map(path => path.substring(path.lastIndexOf("/") + 1))
        }

        function clickRow(panel, row, modifiers) {
            const list = findNamed(panel, "pickerEntries")
            list.positionViewAtIndex(row, ListView.Contain)
            const entry = list.itemAtIndex(row)
            verify(entry, "row " + row + " is not shown")
            mouseClick(entry, 20, entry.height / 2, Qt.LeftButton, modifiers)
        }

        // Rows: 0 sub/, 1 a.jpg, 2 b.PNG, 3 c.mp4, 4 d.jpeg. Each click: [row, modifiers].
        function test_selection_data() {
            return [
                { tag: "click", clicks: [[1, Qt.NoModifier]], selected: ["a.jpg"] },
                { tag: "click replaces", clicks: [[1, Qt.NoModifier], [3, Qt.NoModifier]], selected: ["c.mp4"] },
                { tag: "ctrl-click adds", clicks: [[1, Qt.NoModifier], [3, Qt.ControlModifier]],
                  selected: ["a.jpg", "c.mp4"] },
                { tag: "ctrl-click removes", clicks: [[1, Qt.NoModifier], [3, Qt.ControlModifier], [1, Qt.ControlModifier]],
                  selected: ["c.mp4"] },
                { tag: "shift-click range", clicks: [[2, Qt.NoModifier], [4, Qt.ShiftModifier]],
                  selected: ["b.PNG", "c.mp4", "d.jpeg"] },
                { tag: "shift-click range upwards", clicks: [[4, Qt.NoModifier], [1, Qt.ShiftModifier]],
                  selected: ["a.jpg", "b.PNG", "c.mp4", "d.jpeg"] },
                { tag: "ctrl-shift-click adds a range", clicks: [[1, Qt.NoModifier], [3, Qt.ControlModifier],
                                                                 [4, Qt.ControlModifier | Qt.ShiftModifier]],
                  selected: ["a.jpg", "c.mp4", "d.jpeg"] },
                { tag: "a folder in a range is never chosen", clicks: [[0, Qt.NoModifier], [2, Qt.ShiftModifier]],
                  selected: ["a.jpg", "b.PNG"] },
            ]
        }

        function test_selection(data) {
            const panel = listedPanel()
            for (const click of data.clicks)
                clickRow(panel, click[0], click[1])
            compare(names(panel), data.selected)
            compare(findNamed(panel, "acceptButton").enabled, true)
        }

        function test_select_all_takes_every_file() {
            const panel = listedPanel()
            clickRow(panel, 2, Qt.NoModifier)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            compare(names(panel), ["a.jpg", "b.PNG", "c.mp4", "d.jpeg"])
            compare(panel.selection, [1, 2, 3, 4])
        }

        function test_select_all_from_the_keyboard_once_the_panel_has_focus() {
            const panel = listedPanel()
            panel.forceActiveFocus()
            keyClick(Qt.Key_A, Qt.ControlModifier)
            compare(names(panel), ["a.jpg", "b.PNG", "c.mp4", "d.jpeg"])
            // The arrows move the selection from the clicked row; Shift extends it.
            clickRow(panel, 3, Qt.NoModifier)
            keyClick(Qt.Key_Up)
            compare(names(panel), ["b.PNG"])
            keyClick(Qt.Key_Up, Qt.ShiftModifier)
            compare(names(panel), ["a.jpg", "b.PNG"])
        }

        function test_one_file_only_when_not_multiple() {
            const panel = listedPanel()
            panel.multiple = false
            clickRow(panel, 1, Qt.NoModifier)
            clickRow(panel, 3, Qt.ControlModifier)
            clickRow(panel, 4, Qt.ShiftModifier)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            compare(names(panel), ["d.jpeg"])
        }

        function test_texts_and_the_all_files_filter() {
            const panel = listedPanel()
            const texts = visibleTexts(panel)
            for (const text of ["选择要发送的文件", "打开", "取消", "图片和视频", "sub", "a.jpg", "d.jpeg"])
                verify(texts.indexOf(text) >= 0, "missing: " + text)
            verify(texts.indexOf("notes.txt") < 0, "the filter shows notes.txt")
            compare(findNamed(panel, "acceptButton").enabled, false)

            const filter = findNamed(panel, "filterBox")
            compare(filter.model, ["图片和视频", "所有文件"])
            clickRow(panel, 1, Qt.NoModifier)
            filter.currentIndex = 1
            tryCompare(findNamed(panel, "pickerEntries"), "count", 6)
            compare(panel.selection, [], "a new filter keeps no stale rows selected")
            keyClick(Qt.Key_A, Qt.ControlModifier)
            compare(names(panel), ["a.jpg", "b.PNG", "c.mp4", "d.jpeg", "notes.txt"])
        }

        function test_folders_open_and_up_returns() {
            const panel = listedPanel()
            const list = findNamed(panel, "pickerEntries")
            mouseDoubleClickSequence(list.itemAtIndex(0), 20, 10)
            tryCompare(findNamed(panel, "folderPath"), "text", root.fixture.toString().replace("file://", "") + "/sub")
            tryCompare(list, "count", 0) // keep.txt is no picture
            verify(visibleTexts(panel).indexOf("此文件夹中没有可选的文件") >= 0)
            mouseClick(findNamed(panel, "upButton"))
            tryCompare(list, "count", 5)
            compare(panel.currentFolder, root.fixture)

            // "打开" on a selected folder opens it rather than choosing anything.
            clickRow(panel, 0, Qt.NoModifier)
            mouseClick(findNamed(panel, "acceptButton"))
            tryCompare(list, "count", 0)
            compare(acceptedSpy.count, 0)
        }

        function test_open_and_double_click_choose() {
            let panel = listedPanel()
            clickRow(panel, 1, Qt.NoModifier)
            clickRow(panel, 4, Qt.ControlModifier)
            mouseClick(findNamed(panel, "acceptButton"))
            compare(acceptedSpy.count, 1)
            compare(names(panel), ["a.jpg", "d.jpeg"])

            panel = listedPanel()
            mouseDoubleClickSequence(findNamed(panel, "pickerEntries").itemAtIndex(3), 20, 10)
            compare(acceptedSpy.count, 1)
            compare(names(panel), ["c.mp4"])
        }

        function test_choosing_a_folder_lists_folders_only() {
            const panel = createTemporaryObject(panelComponent, root, { chooseFolder: true, title: "选择文件夹" })
            const list = findNamed(panel, "pickerEntries")
            tryCompare(list, "count", 1)
            const texts = visibleTexts(panel)
            verify(texts.indexOf("选择此文件夹") >= 0)
            verify(texts.indexOf("图片和视频") < 0)
            compare(panel.selectedPaths, [root.fixture.toString().replace("file://", "")])
            clickRow(panel, 0, Qt.NoModifier)
            compare(names(panel), ["sub"])
        }
    }
}
