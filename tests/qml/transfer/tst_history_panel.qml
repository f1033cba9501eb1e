import QtQuick
import QtTest
import Ferlox
import "sample_data.js" as Sample
import "scene_texts.js" as Scene

TestCase {
    id: testCase
    name: "ReceivedHistoryPanel"
    width: 720
    height: 700
    visible: true
    when: windowShown

    Component {
        id: panelComponent
        ReceivedHistoryPanel {
            width: 700
            height: 680
            formatBytes: taskRows.formatBytes
        }
    }
    // Rows made by the program's own HistoryListModel from history records.
    function makePanel(records, usage) {
        const panel = createTemporaryObject(panelComponent, testCase,
                                            { files: historyRows.make(records), usage: usage })
        verify(panel)
        waitForRendering(panel)
        return panel
    }

    function test_emptyHistoryDisablesClearing() {
        const panel = makePanel([], Sample.usage(0))
        verify(Scene.visibleTexts(panel).indexOf("还没有收到文件") >= 0)
        verify(!Scene.findNamed(panel, "clearHistoryButton").enabled)
    }

    function test_totalsNotYetCountedShowOnlyTheTitleAndCounting() {
        const panel = makePanel([Sample.historyRow("/r/a.png", "a.png", 10, "Mac")], null)
        const texts = Scene.visibleTexts(panel)
        verify(texts.indexOf("存储占用") >= 0)
        verify(texts.indexOf("正在统计") >= 0)
        verify(texts.indexOf("打开目录") < 0)
        verify(texts.indexOf("清理临时文件") < 0)
        verify(texts.indexOf("/home/user/Downloads/FerloxReceived") < 0)
        verify(Scene.findNamed(panel, "clearHistoryButton").enabled)
    }

    function test_cleaningTemporaryFiles_data() {
        return [
            { tag: "none left", count: 0, enabled: false, totals: "5.0 MB · 4 个文件 · 0 个临时文件" },
            { tag: "three left", count: 3, enabled: true, totals: "5.0 MB · 4 个文件 · 3 个临时文件" }
        ]
    }

    function test_cleaningTemporaryFiles(data) {
        const panel = makePanel([], Sample.usage(data.count))
        verify(Scene.visibleTexts(panel).indexOf(data.totals) >= 0, Scene.visibleTexts(panel))
        const clean = Scene.findNamed(panel, "cleanTemporaryButton")
        verify(clean.visible)
        compare(clean.enabled, data.enabled)
        if (!data.enabled)
            return
        let asked = 0
        panel.clearTemporary.connect(() => ++asked)
        mouseClick(clean)
        compare(asked, 1)
        panel.temporaryCleared(Sample.usage(0))
        verify(Scene.visibleTexts(panel).indexOf("5.0 MB · 4 个文件 · 0 个临时文件") >= 0)
        verify(!clean.enabled)
    }

    function test_deletingRemovesEveryEntryOfThatPath() {
        const panel = makePanel([
            Sample.historyRow("/r/same.jpg", "same.jpg", 100, "Pixel"),
            Sample.historyRow("/r/other.txt", "other.txt", 200, "Pixel"),
            Sample.historyRow("/r/same.jpg", "same.jpg", 100, "iPhone")
        ], Sample.usage(0))
        const deletions = []
        panel.deleteFile.connect((path, name) => deletions.push(path + " " + name))
        mouseClick(Scene.findNamed(panel, "deleteFileButton", 2))
        tryVerify(() => panel.deleteConfirmation.opened)
        mouseClick(Scene.findNamed(panel.deleteConfirmation.footer, "confirmDeleteButton"))
        compare(deletions, ["/r/same.jpg same.jpg"])
        panel.fileDeleted("/r/same.jpg", Sample.usage(1))
        waitForRendering(panel)
        compare(Scene.allNamed(panel, "deleteFileButton").filter(b => b.visible).length, 1)
        verify(Scene.visibleTexts(panel).indexOf("other.txt") >= 0)
        verify(Scene.visibleTexts(panel).indexOf("5.0 MB · 4 个文件 · 1 个临时文件") >= 0)
    }

    function test_tileButtonsGiveTheFilePath() {
        const panel = makePanel([Sample.historyRow("/r/clip.mov", "clip.mov", 3, "Pixel")], Sample.usage(0))
        const calls = []
        panel.reveal.connect(path => calls.push("reveal " + path))
        panel.share.connect(path => calls.push("share " + path))
        panel.clearHistory.connect(() => calls.push("clear"))
        mouseClick(Scene.findNamed(panel, "revealFileButton"))
        mouseClick(Scene.findNamed(panel, "shareFileButton"))
        mouseClick(Scene.findNamed(panel, "openFolderButton"))
        mouseClick(Scene.findNamed(panel, "clearHistoryButton"))
        compare(calls, ["reveal /r/clip.mov", "share /r/clip.mov", "reveal /home/user/Downloads/FerloxReceived", "clear"])
    }

    function test_deletingAsksFirst() {
        const panel = makePanel([Sample.historyRow("/r/big2-1.mp4", "big2.mp4", 100, "Pixel")], Sample.usage(0))
        const deletions = []
        panel.deleteFile.connect((path, name) => deletions.push(path + " " + name))
        mouseClick(Scene.findNamed(panel, "deleteFileButton"))
        const dialog = panel.deleteConfirmation
        tryVerify(() => dialog.opened)
        compare(deletions, [], "nothing is deleted before the user confirms")
        verify(Scene.visibleTexts(dialog.contentItem).indexOf("“big2-1.mp4”将从磁盘删除，无法恢复。") >= 0,
               Scene.visibleTexts(dialog.contentItem))
        mouseClick(Scene.findNamed(dialog.footer, "cancelDeleteButton"))
        tryVerify(() => !dialog.visible)
        compare(deletions, [])
        mouseClick(Scene.findNamed(panel, "deleteFileButton"))
        tryVerify(() => dialog.opened)
        mouseClick(Scene.findNamed(dialog.footer, "confirmDeleteButton"))
        compare(deletions, ["/r/big2-1.mp4 big2-1.mp4"])
    }

    function test_failedActionKeepsTheListAndTheTotalsAndSaysWhy() {
        const panel = makePanel([Sample.historyRow("/r/a.png", "a.png", 10, "Mac")], Sample.usage(3))
        panel.actionFailed("删除失败：Cannot delete /r/a.png: Operation not permitted")
        waitForRendering(panel)
        const texts = Scene.visibleTexts(panel)
        verify(texts.indexOf("删除失败：Cannot delete /r/a.png: Operation not permitted") >= 0, texts)
        verify(texts.indexOf("a.png") >= 0)
        verify(texts.indexOf("5.0 MB · 4 个文件 · 3 个临时文件") >= 0)
        verify(texts.indexOf("正在统计") < 0)
        panel.temporaryCleared(Sample.usage(0))
        verify(!Scene.findNamed(panel, "historyError").visible, "a later success clears the message")
    }

    // Rows from the program's model: the stored name, the sender, the time and an icon
    // for every file that shows no picture.
    function test_tilesShowStoredNameTimeAndIcons() {
        const panel = makePanel([
            Sample.historyRow("/r/big2-1.mp4", "big2.mp4", 100, "Pixel", "2026-12-17T08:05:00"),
            Sample.historyRow("/r/report.pdf", "report.pdf", 2048, "Mac"),
            Sample.historyRow("/r/gone.png", "gone.png", 10, "Mac")
        ], Sample.usage(0))
        const texts = Scene.visibleTexts(panel)
        verify(texts.indexOf("big2-1.mp4") >= 0, texts)
        verify(texts.indexOf("big2.mp4") < 0, "the name the file is stored under, not the sent one")
        verify(texts.indexOf("100 B · Pixel · 2026-12-17 08:05\n/r/big2-1.mp4") >= 0, texts)
        // Every file without a preview shows its icon; the picture that is gone too.
        const shownGlyph = name => Scene.allNamed(panel, "").some(item => item.name === name && item.size !== undefined
                                                                          && item.visible)
        verify(shownGlyph("movie"))
        verify(shownGlyph("description"))
        tryVerify(() => shownGlyph("image"))
    }

    // Every role the sheet reads is one the program's model has: a missing one would leave a
    // tile's required property unset and the tile unmade.
    function test_theRolesTheSheetReadsExistInTheModel() {
        failOnWarning(/Required property/)
        const panel = makePanel([Sample.historyRow("/r/a.png", "a.png", 10, "Mac")], Sample.usage(0))
        compare(Scene.allNamed(panel, "deleteFileButton").length, 1)
    }
}
