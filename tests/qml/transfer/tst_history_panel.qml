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
            formatBytes: Sample.formatBytes
        }
    }
    Component {
        id: modelComponent
        ListModel {}
    }

    function makePanel(rows, usage) {
        const model = createTemporaryObject(modelComponent, testCase)
        for (const row of rows)
            model.append(row)
        const panel = createTemporaryObject(panelComponent, testCase, { files: model, usage: usage })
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
}
