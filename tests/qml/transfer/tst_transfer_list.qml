import QtQuick
import QtTest
import Ferlox
import "sample_data.js" as Sample
import "scene_texts.js" as Scene

TestCase {
    id: testCase
    name: "TransferList"
    width: 900
    height: 900
    visible: true
    when: windowShown

    Component {
        id: listComponent
        TransferList {
            width: 520
            height: 860
            formatBytes: taskRows.formatBytes
        }
    }
    // The queue showing the program's own rows of the task records.
    function makeList(records, compact) {
        const list = createTemporaryObject(listComponent, testCase, { tasks: taskRows.make(records), compact: compact })
        verify(list)
        waitForRendering(list)
        return list
    }

    Component {
        id: plainListComponent
        PlainTaskList {
            width: 400
            height: 300
        }
    }

    // Every role a task card or a plain task row reads is one the program's task model has
    // (a view whose role the model lacks shows no card at all).
    function test_viewsReadOnlyRolesOfTheTaskModel() {
        const model = taskRows.make([Sample.task("a", "queued")])
        const cards = Scene.findNamed(makeList([], false), "transferCards")
        compare(taskRows.rolesMissing(cards.delegate, model), [])
        const plain = createTemporaryObject(plainListComponent, testCase, { tasks: model })
        compare(taskRows.rolesMissing(plain.delegate, model), [])
    }

    function cardOf(list, index) {
        const view = Scene.findNamed(list, "transferCards")
        view.positionViewAtIndex(index, ListView.Beginning)
        return view.itemAtIndex(index)
    }

    function test_emptyWideQueueShowsHintAndPlaceholderWithoutSummary() {
        const texts = Scene.visibleTexts(makeList([], false))
        verify(texts.indexOf("传输队列") >= 0)
        verify(texts.indexOf("选择设备并发送图片或视频后，任务会显示在这里。") >= 0, texts)
        verify(texts.indexOf("暂无传输任务") >= 0)
        verify(texts.indexOf("队列会在这里显示文件进度") >= 0)
        verify(!texts.some(text => text.startsWith("共 ")), "no summary for an empty queue")
    }

    function test_compactQueueHasNoMutedLine() {
        const texts = Scene.visibleTexts(makeList([Sample.task("a", "queued")], true))
        verify(texts.indexOf("批量文件会逐个排队传输，失败的文件可单独重试。") < 0)
        verify(texts.indexOf("选择设备并发送图片或视频后，任务会显示在这里。") < 0)
        verify(texts.indexOf("暂无传输任务") < 0)
    }

    // A canceled task reads 已取消 in its own neutral chip; 失败 counts only faults. The retry
    // button counts the tasks retry resumes (the failed and the canceled send).
    function test_summaryCountsSixStatusesAndOffersRetryOfTwo() {
        const list = makeList(Sample.sixStatusTasks(""), false)
        const texts = Scene.visibleTexts(list)
        verify(texts.indexOf("批量文件会逐个排队传输，失败的文件可单独重试。") >= 0)
        verify(texts.indexOf("共 6 个文件，已完成 1 个") >= 0, texts)
        verify(texts.indexOf("进行中 2") >= 0)
        verify(texts.indexOf("等待 1") >= 0)
        verify(texts.indexOf("失败 1") >= 0, texts)
        verify(texts.indexOf("已取消 1") >= 0, texts)
        verify(!Scene.findNamed(list, "stoppedChip").highlight)
        verify(texts.indexOf("重试失败项 2") >= 0)
        verify(texts.indexOf("清除已完成") >= 0, texts)
        const failedChip = Scene.findNamed(list, "failedChip")
        verify(failedChip.highlight)
        verify(!Scene.findNamed(list, "activeChip").highlight)

        let retried = 0
        list.retryFailed.connect(() => ++retried)
        mouseClick(Scene.findNamed(list, "retryFailedButton"))
        compare(retried, 1)

        let cleared = 0
        list.clearCompleted.connect(() => ++cleared)
        mouseClick(Scene.findNamed(list, "clearCompletedButton"))
        compare(cleared, 1)
    }

    function test_summaryPercentIsRoundedDownWhileAFileIsPending() {
        const list = makeList([Sample.task("a", "transferring", { totalBytes: 1000, transferredBytes: 996 })], false)
        compare(Scene.findNamed(list, "summaryPercent").text, "99%")
        verify(Scene.visibleTexts(list).indexOf("清除已完成") < 0, "nothing completed to clear")
    }

    function test_summaryClampsBytesOfEachTask() {
        const list = makeList([
            Sample.task("over", "completed", { totalBytes: 500, transferredBytes: 700 }),
            Sample.task("under", "failed", { totalBytes: 500, transferredBytes: -5 })
        ], false)
        const texts = Scene.visibleTexts(list)
        verify(texts.indexOf("500 B / 1000 B") >= 0, texts)
        verify(texts.indexOf("50%") >= 0, texts)
    }

    function test_cardButtonsFollowTheTaskRoles_data() {
        return [
            { tag: "queued sending", status: "queued", fields: {}, toggle: false, label: "暂停", cancel: true, reveal: false, shown: [true, true] },
            { tag: "receiving transferring", status: "transferring", fields: { direction: "receiving" }, toggle: false, label: "暂停", cancel: true, reveal: false, shown: [true, true] },
            { tag: "receiving completed", status: "completed", fields: { direction: "receiving", savedPath: "/tmp/recv/a.txt" }, toggle: false, label: "暂停", cancel: false, reveal: true, shown: [false, false] },
            { tag: "sending failed", status: "failed", fields: { errorMessage: "连接超时" }, toggle: true, label: "重试", cancel: false, reveal: false, shown: [true, false] },
            { tag: "sending paused", status: "paused", fields: {}, toggle: true, label: "继续", cancel: true, reveal: false, shown: [true, true] }
        ]
    }

    function test_cardButtonsFollowTheTaskRoles(data) {
        const list = makeList([Sample.task("t", data.status, data.fields)], false)
        const card = cardOf(list, 0)
        const toggle = Scene.findNamed(card, "toggleButton")
        compare(toggle.enabled, data.toggle)
        compare(toggle.tooltip, data.label)
        compare(Scene.findNamed(card, "cancelButton").enabled, data.cancel)
        // A finished card hides the buttons it cannot use.
        compare([toggle.visible, Scene.findNamed(card, "cancelButton").visible], data.shown)
        compare(Scene.findNamed(card, "openButton").visible, data.reveal)
        compare(Scene.findNamed(card, "revealButton").visible, data.reveal)
        compare(Scene.findNamed(card, "shareButton").visible, data.reveal)
        const texts = Scene.visibleTexts(card)
        if (data.fields.savedPath)
            verify(texts.indexOf("保存到 " + data.fields.savedPath) >= 0, texts)
        if (data.fields.errorMessage)
            verify(texts.indexOf(data.fields.errorMessage) >= 0, texts)
    }

    // The page holds the model's rows in place while this is true.
    function test_pointerRestingOnTheCardsIsTold() {
        const list = makeList([Sample.task("a", "queued"), Sample.task("b", "queued")], false)
        verify(!list.pointerOnCards)
        const view = Scene.findNamed(list, "transferCards")
        mouseMove(view, view.width / 2, 30)
        tryVerify(() => list.pointerOnCards)
        mouseMove(list, list.width / 2, 5)
        tryVerify(() => !list.pointerOnCards)
    }

    function test_toggleSendsPauseWhileTransferringAndResumeOtherwise() {
        const list = makeList([Sample.task("run", "transferring"), Sample.task("stop", "paused")], false)
        const calls = []
        list.pause.connect(id => calls.push("pause " + id))
        list.resume.connect(id => calls.push("resume " + id))
        list.cancel.connect(id => calls.push("cancel " + id))
        mouseClick(Scene.findNamed(cardOf(list, 0), "toggleButton"))
        mouseClick(Scene.findNamed(cardOf(list, 1), "toggleButton"))
        mouseClick(Scene.findNamed(cardOf(list, 1), "cancelButton"))
        compare(calls, ["pause run", "resume stop", "cancel stop"])
    }

    function test_openRevealAndShareGiveTheSavedPath() {
        const list = makeList([Sample.task("r", "completed", { direction: "receiving", savedPath: "/tmp/in/x.png" })], false)
        const paths = []
        list.open.connect(path => paths.push("open " + path))
        list.reveal.connect(path => paths.push("reveal " + path))
        list.share.connect(path => paths.push("share " + path))
        const card = cardOf(list, 0)
        mouseClick(Scene.findNamed(card, "openButton"))
        mouseClick(Scene.findNamed(card, "revealButton"))
        mouseClick(Scene.findNamed(card, "shareButton"))
        compare(paths, ["open /tmp/in/x.png", "reveal /tmp/in/x.png", "share /tmp/in/x.png"])
    }

    function test_errorTextIsCutAfterFourLinesOnlyInTheSheet() {
        const message = "无法连接到对方。".repeat(40)
        for (const compact of [true, false]) {
            const card = cardOf(makeList([Sample.task("e", "failed", { errorMessage: message })], compact), 0)
            const label = Scene.findNamed(card, "errorText")
            compare(label.color, FerloxTheme.error)
            if (compact)
                compare(label.lineCount, 4)
            else
                verify(label.lineCount > 4, label.lineCount)
        }
    }

    function test_rateShownOnlyWhileTransferring() {
        const list = makeList([
            Sample.task("run", "transferring", { totalBytes: 941548900, transferredBytes: 395450539,
                                                 bytesPerSecond: 13002342 }),
            Sample.task("held", "paused", { totalBytes: 941548900, transferredBytes: 395450539,
                                            bytesPerSecond: 13002342 })
        ], false)
        verify(Scene.visibleTexts(cardOf(list, 0)).indexOf("12.4 MB/s · 剩余 0:42") >= 0, Scene.visibleTexts(cardOf(list, 0)))
        verify(!Scene.visibleTexts(cardOf(list, 1)).some(text => text.indexOf("/s") >= 0), Scene.visibleTexts(cardOf(list, 1)))
    }

    QtObject {
        id: sheetDriver
        property bool listInteractive: false
    }

    function test_sheetDriverHoldsTheListUntilTheSheetIsFullyOpen() {
        for (const rows of [[], [Sample.task("a", "queued")]]) {
            const list = makeList(rows, true)
            const scroller = rows.length ? Scene.findNamed(list, "transferCards") : Scene.findNamed(list, "emptyTransfers")
            verify(scroller.interactive, "without a driver the list scrolls itself")
            sheetDriver.listInteractive = false
            list.scrollDriver = sheetDriver
            verify(!scroller.interactive, "drags go to the sheet first")
            sheetDriver.listInteractive = true
            verify(scroller.interactive)
            verify(list.atYBeginning)
        }
    }

    function test_thumbnailDecodesPicturesAndFallsBack() {
        const list = makeList([
            Sample.task("heic", "queued", { fileName: "IMG_1.HEIC", sourcePath: sampleImagePath }),
            Sample.task("gone", "queued", { fileName: "IMG_2.jpg", sourcePath: "/nonexistent/IMG_2.jpg" }),
            Sample.task("movie", "queued", { fileName: "clip.MOV", sourcePath: sampleImagePath })
        ], false)
        const thumbs = [0, 1, 2].map(index => Scene.allNamed(cardOf(list, index), "")
                                              .find(item => item.fallbackIcon !== undefined))
        tryVerify(() => thumbs[0].pictureShown, 5000, "a picture with an image extension is decoded")
        wait(200)
        verify(!thumbs[1].pictureShown)
        compare(thumbs[1].fallbackIcon, "schedule")
        verify(!thumbs[2].pictureShown)
        compare(thumbs[2].fallbackIcon, "movie")
    }
}
