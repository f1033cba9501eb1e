import QtQuick
import QtQuick.Controls
import QtTest
import Ferlox
import "sample_data.js" as Sample
import "scene_texts.js" as Scene

// The host opens the sheets with the controller's values and wires their actions to it.
TestCase {
    id: testCase
    name: "SheetHost"
    width: 900
    height: 800
    visible: true
    when: windowShown

    Item {
        id: stage
        anchors.fill: parent
    }


    // Completes like a finished asynchronous action of the controller.
    function done(value) {
        return { then: callback => callback(value) }
    }

    QtObject {
        id: fakeController
        property var calls: []
        property var receivedFiles: null
        property var deleteResult: Sample.usage(1)
        readonly property bool hasStorageUsage: true
        property var storageUsage: Sample.usage(3)
        property string customReceiveDirectory: "/data/in"
        property var diagnostics: ({ sentPackets: 9, receivedPackets: 1, lastSentTarget: "", lastReceivedFrom: "", lastError: "" })
        property bool runInBackground: true
        property bool startAtLogin: false
        function formatBytes(bytes) { return taskRows.formatBytes(bytes) }
        function record(call) { fakeController.calls = fakeController.calls.concat([call]) }
        function revealFile(path) { record("reveal " + path) }
        function shareFile(path) { record("share " + path) }
        function clearHistory() { record("clearHistory"); return testCase.done(undefined) }
        function clearTemporaryFiles() { record("clearTemporary"); return testCase.done(Sample.usage(0)) }
        function deleteHistoryFile(path) { record("delete " + path); return testCase.done(fakeController.deleteResult) }
        function chooseReceiveDirectory() { record("choose") }
        function resetReceiveDirectory() { record("reset") }
        function openReceiveDirectory() { record("open") }
        function exportDiagnostics() { record("export") }
        function openTroubleshooting() { record("troubleshooting") }
    }

    Component {
        id: hostComponent
        SheetHost {
            anchors.fill: parent
            history: fakeController
            settings: fakeController
        }
    }

    function init() {
        fakeController.calls = []
        fakeController.deleteResult = Sample.usage(1)
        fakeController.receivedFiles = historyRows.make([])
    }

    function openedSheet(host) {
        const sheet = host.lastPopup
        verify(sheet)
        tryVerify(() => sheet.opened)
        return sheet
    }

    function test_historyShowsActionResultsAtOnce() {
        fakeController.receivedFiles = historyRows.make([Sample.historyRow("/r/a.png", "a.png", 10, "Pixel"),
                                                         Sample.historyRow("/r/b.txt", "b.txt", 20, "Pixel")])
        const host = createTemporaryObject(hostComponent, stage)
        host.openHistory()
        const sheet = openedSheet(host)
        const content = sheet.contentItem
        verify(Scene.visibleTexts(content).indexOf("5.0 MB · 4 个文件 · 3 个临时文件") >= 0)

        mouseClick(Scene.findNamed(content, "cleanTemporaryButton"))
        verify(Scene.visibleTexts(content).indexOf("5.0 MB · 4 个文件 · 0 个临时文件") >= 0)
        fakeController.deleteResult = { failed: true, error: "删除失败：Operation not permitted" }
        confirmDeletion(content)
        tryVerify(() => Scene.visibleTexts(content).indexOf("删除失败：Operation not permitted") >= 0)
        verify(Scene.visibleTexts(content).indexOf("a.png") >= 0, "a failed deletion keeps the entry")
        verify(Scene.visibleTexts(content).indexOf("5.0 MB · 4 个文件 · 0 个临时文件") >= 0, "and the totals")

        fakeController.deleteResult = Sample.usage(1)
        confirmDeletion(content)
        tryVerify(() => Scene.visibleTexts(content).indexOf("a.png") < 0)
        verify(Scene.visibleTexts(content).indexOf("b.txt") >= 0)
        verify(Scene.visibleTexts(content).indexOf("5.0 MB · 4 个文件 · 1 个临时文件") >= 0)
        compare(fakeController.calls, ["clearTemporary", "delete /r/a.png", "delete /r/a.png"])

        mouseClick(Scene.findNamed(content, "clearHistoryButton"))
        compare(fakeController.calls[3], "clearHistory")
        host.closeHistory()
        tryVerify(() => !sheet.visible)
    }

    // A folder chosen or reset while the sheet is open shows at once (it read 读取中, with
    // 打开 disabled, until the sheet was opened again).
    function test_settingsFollowTheReceiveFolderWhileOpen() {
        const host = createTemporaryObject(hostComponent, stage)
        fakeController.storageUsage = Sample.usage(3)
        fakeController.customReceiveDirectory = ""
        host.openSettings({ deviceName: "a", deviceId: "id-1", discoveryPort: 40445, transferPort: 40446,
                            receiveDirectoryPath: "/old", customDirectoryPath: "" })
        const sheet = openedSheet(host)
        const path = Scene.findNamed(sheet.contentItem, "receiveDirectoryPath")
        compare(path.text, "/home/user/Downloads/FerloxReceived")
        verify(!Scene.findNamed(sheet.contentItem, "resetDirectoryButton").visible)

        const chosen = Sample.usage(3)
        chosen.directoryPath = "/data/chosen"
        fakeController.storageUsage = chosen
        fakeController.customReceiveDirectory = "/data/chosen"
        compare(path.text, "/data/chosen")
        verify(Scene.findNamed(sheet.contentItem, "openDirectoryButton").enabled)
        verify(Scene.findNamed(sheet.contentItem, "resetDirectoryButton").visible)
        fakeController.customReceiveDirectory = "/data/in"
    }

    function test_settingsActionsCallTheControllerAndTwoCloseTheSheet() {
        const host = createTemporaryObject(hostComponent, stage)
        const input = { deviceName: "Ferlox Linux · a", deviceId: "id-1", discoveryPort: 40445, transferPort: 40446,
                        receiveDirectoryPath: "/data/in", customDirectoryPath: "/data/in" }
        host.openSettings(input)
        let sheet = openedSheet(host)
        mouseClick(Scene.findNamed(sheet.contentItem, "chooseDirectoryButton"))
        mouseClick(Scene.findNamed(sheet.contentItem, "resetDirectoryButton"))
        mouseClick(Scene.findNamed(sheet.contentItem, "openDirectoryButton"))
        compare(fakeController.calls, ["choose", "reset", "open"])
        verify(sheet.opened, "the folder actions keep the sheet open")

        const texts = Scene.visibleTexts(sheet.contentItem)
        verify(texts.indexOf("0 包") >= 0, "counters start at zero")
        fakeController.diagnostics = { sentPackets: 10, receivedPackets: 2, lastSentTarget: "", lastReceivedFrom: "", lastError: "" }
        verify(Scene.visibleTexts(sheet.contentItem).indexOf("10 包") >= 0, "then follow the controller")

        mouseClick(findButton(sheet.contentItem, "导出诊断日志"))
        tryVerify(() => !sheet.visible)
        compare(fakeController.calls[3], "export")

        host.openSettings(input)
        sheet = openedSheet(host)
        mouseClick(findButton(sheet.contentItem, "发现不到设备？"))
        tryVerify(() => !sheet.visible)
        compare(fakeController.calls[4], "troubleshooting")
    }

    function confirmDeletion(content) {
        mouseClick(Scene.findNamed(content, "deleteFileButton"))
        const dialog = Scene.findNamed(content, "historyPanel").deleteConfirmation
        tryVerify(() => dialog.opened)
        mouseClick(Scene.findNamed(dialog.footer, "confirmDeleteButton"))
        tryVerify(() => !dialog.visible)
    }

    // The button (anything with a clicked signal) labelled `text`.
    function findButton(item, text) {
        return Scene.allNamed(item, "").find(child => typeof child.clicked === "function" && child.text === text)
    }
}
