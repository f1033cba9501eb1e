import QtQuick
import QtTest
import Ferlox
import "sample_data.js" as Sample
import "scene_texts.js" as Scene

// A folder send in the queue and a received folder in the history, from rows the program's
// own models make (folderRows.tasks, historyRows.make).
TestCase {
    id: testCase
    name: "FolderGroups"
    width: 900
    height: 900
    visible: true
    when: windowShown

    readonly property string batch: "6f1c2d3e-0000-4000-8000-000000000001"

    Component {
        id: listComponent
        TransferList {
            width: 520
            height: 860
            compact: false
            formatBytes: taskRows.formatBytes
        }
    }
    Component {
        id: panelComponent
        ReceivedHistoryPanel {
            width: 700
            height: 680
            formatBytes: taskRows.formatBytes
        }
    }

    function inTrip(id, status, fields) {
        return Object.assign({ id: id, status: status, folder: "旅行 照片/2024", batch: testCase.batch,
                               totalBytes: 1000 }, fields || {})
    }

    function makeList(records) {
        const list = createTemporaryObject(listComponent, testCase, { tasks: folderRows.tasks(records) })
        verify(list)
        waitForRendering(list)
        return list
    }

    function cards(list) {
        return Scene.findNamed(list, "transferCards")
    }

    function cardOf(list, index) {
        const view = cards(list)
        view.positionViewAtIndex(index, ListView.Beginning)
        return view.itemAtIndex(index)
    }

    // A folder of three files and a loose file: two cards; the group's card names the folder,
    // its files done over its files and its bytes, and the summary still counts files.
    function test_aFolderIsOneCardWithItsFilesAndBytes() {
        failOnWarning(/Required property/)
        const list = makeList([
            inTrip("a", "transferring", { transferredBytes: 500 }),
            { id: "loose", status: "queued", fileName: "notes.txt" },
            inTrip("b", "completed"),
            inTrip("c", "queued")
        ])
        compare(cards(list).count, 2)
        const group = cardOf(list, 0)
        const texts = Scene.visibleTexts(group)
        verify(texts.indexOf("旅行 照片") >= 0, texts)
        verify(texts.indexOf("Pixel 8 · 1 / 3 个文件 · 1.5 KB / 2.9 KB") >= 0, texts)
        verify(texts.indexOf("50%") >= 0, texts)
        verify(Scene.findNamed(group, "expandButton").visible)
        verify(!Scene.findNamed(cardOf(list, 1), "expandButton").visible)
        verify(Scene.visibleTexts(list).indexOf("共 4 个文件，已完成 1 个") >= 0, Scene.visibleTexts(list))
    }

    function test_expandingListsTheFilesIndentedUnderTheGroup() {
        const list = makeList([inTrip("a", "queued"), { id: "loose", status: "queued" }, inTrip("b", "failed")])
        compare(cards(list).count, 2)
        mouseClick(Scene.findNamed(cardOf(list, 0), "expandButton"))
        tryCompare(cards(list), "count", 4)
        tryCompare(cardOf(list, 1), "fileName", "a.jpg")
        compare(cardOf(list, 2).fileName, "b.jpg")
        verify(cardOf(list, 1).x > cardOf(list, 0).x, "a file of the group is indented")
        compare(cardOf(list, 3).x, cardOf(list, 0).x)
        verify(Scene.visibleTexts(list).indexOf("共 3 个文件，已完成 0 个") >= 0, "expanded files are not counted twice")
        mouseClick(Scene.findNamed(cardOf(list, 0), "expandButton"))
        tryCompare(cards(list), "count", 2)
    }

    // A sending group's buttons act on the whole folder: one groupAction with the folder's
    // batch and the files it applies to (oldest first for resume); a receiving group's cancel
    // reaches each of its files.
    function test_groupButtonsActOnTheFolder_data() {
        return [
            { tag: "pause a running folder", files: [inTrip("a", "transferring", { transferredBytes: 5 }),
                                                     inTrip("b", "connecting"), inTrip("c", "queued")],
              button: "toggleButton", label: "暂停", calls: ["pause " + testCase.batch + " a,b"] },
            { tag: "resume a paused folder", files: [inTrip("a", "paused"), inTrip("b", "paused"), inTrip("c", "completed")],
              button: "toggleButton", label: "继续", calls: ["resume " + testCase.batch + " b,a"] },
            { tag: "retry a failed folder", files: [inTrip("a", "failed"), inTrip("b", "completed"), inTrip("c", "canceled")],
              button: "toggleButton", label: "重试", calls: ["resume " + testCase.batch + " c,a"] },
            { tag: "cancel every unfinished file", files: [inTrip("a", "transferring", { transferredBytes: 5 }),
                                                           inTrip("b", "queued"), inTrip("c", "completed"),
                                                           inTrip("d", "paused")],
              button: "cancelButton", label: "取消", calls: ["cancel " + testCase.batch + " a,b,d"] },
            { tag: "cancel a receiving folder", files: [inTrip("a", "transferring", { direction: "receiving", transferredBytes: 5 }),
                                                        inTrip("b", "completed", { direction: "receiving" }),
                                                        inTrip("c", "transferring", { direction: "receiving", transferredBytes: 5 })],
              button: "cancelButton", label: "取消", calls: ["cancel a", "cancel c"] }
        ]
    }

    function test_groupButtonsActOnTheFolder(data) {
        const list = makeList(data.files)
        const calls = []
        list.pause.connect(id => calls.push("pause " + id))
        list.resume.connect(id => calls.push("resume " + id))
        list.cancel.connect(id => calls.push("cancel " + id))
        list.groupAction.connect((action, batch, taskIds) => calls.push(action + " " + batch + " " + taskIds.join(",")))
        const button = Scene.findNamed(cardOf(list, 0), data.button)
        verify(button.enabled)
        compare(button.tooltip, data.label)
        mouseClick(button)
        compare(calls, data.calls)
    }

    function test_groupStatusLook_data() {
        return [
            { tag: "failed", files: [inTrip("a", "failed", { errorMessage: "Connection refused" }), inTrip("b", "queued")],
              status: "失败", message: "1 个文件失败" },
            { tag: "paused", files: [inTrip("a", "paused"), inTrip("b", "completed")], status: "已暂停", message: "" },
            { tag: "completed", files: [inTrip("a", "completed"), inTrip("b", "completed")], status: "已完成", message: "" }
        ]
    }

    function test_groupStatusLook(data) {
        const card = cardOf(makeList(data.files), 0)
        compare(Scene.findNamed(card, "statusText").text, data.status)
        const error = Scene.findNamed(card, "errorText")
        compare(error.visible, data.message !== "")
        compare(error.text, data.message)
    }

    // 20,000 files of one folder make one card, not 20,000.
    function test_aHugeFolderMakesOneCard() {
        const records = []
        for (let i = 0; i < 20000; ++i)
            records.push(inTrip("f" + i, i === 0 ? "transferring" : "queued"))
        const list = makeList(records)
        compare(cards(list).count, 1)
        verify(Scene.visibleTexts(list).indexOf("共 20000 个文件，已完成 0 个") >= 0)
    }

    function historyFile(path, folder, bytes, receivedAt) {
        return Object.assign(Sample.historyRow(path, path.split("/").pop(), bytes, "Pixel 8", receivedAt),
                             { folder: folder, batch: testCase.batch })
    }

    // A received folder: one entry with its file count, size, sender and newest time, whose
    // button opens the folder and which lists its files when expanded.
    function test_historyFolderEntry() {
        failOnWarning(/Required property/)
        const panel = createTemporaryObject(panelComponent, testCase, {
            files: historyRows.make([
                historyFile("/r/旅行 照片-1/2024/b.jpg", "旅行 照片-1/2024", 2048, "2026-12-17T09:32:00"),
                Sample.historyRow("/r/notes.txt", "notes.txt", 10, "Mac"),
                historyFile("/r/旅行 照片-1/a.jpg", "旅行 照片-1", 1024, "2026-12-17T09:31:00")
            ]), usage: Sample.usage(0) })
        waitForRendering(panel)
        const list = Scene.findNamed(panel, "historyList")
        compare(list.count, 2)
        const texts = Scene.visibleTexts(panel)
        verify(texts.indexOf("旅行 照片-1") >= 0, texts)
        verify(texts.indexOf("2 个文件 · 3.0 KB · Pixel 8 · 2026-12-17 09:32\n/r/旅行 照片-1") >= 0, texts)
        const folder = list.itemAtIndex(0)
        verify(!Scene.findNamed(folder, "deleteFileButton").visible, "a folder is not deleted from here")
        verify(!Scene.findNamed(folder, "shareFileButton").visible)
        compare(Scene.findNamed(folder, "revealFileButton").tooltip, "打开文件夹")
        const revealed = []
        panel.reveal.connect(path => revealed.push(path))
        mouseClick(Scene.findNamed(folder, "revealFileButton"))
        compare(revealed, ["/r/旅行 照片-1"])

        mouseClick(Scene.findNamed(folder, "expandFolderButton"))
        tryCompare(list, "count", 4)
        tryVerify(() => list.itemAtIndex(1) && list.itemAtIndex(1).path === "/r/旅行 照片-1/2024/b.jpg")
        verify(list.itemAtIndex(1).x > list.itemAtIndex(0).x, "a file of the folder is indented")
        verify(Scene.visibleTexts(panel).indexOf("b.jpg") >= 0)
        verify(Scene.findNamed(list.itemAtIndex(1), "deleteFileButton").visible)
    }
}
