import QtQuick
import QtTest
import Ferlox
import "sample_data.js" as Sample
import "scene_texts.js" as Scene
import "../hostile_names.js" as Hostile

// Names from other devices through every sheet and dialog that shows them: each text shows
// the name as the characters it holds, no text reads markup, and nothing is fetched.
TestCase {
    id: testCase
    name: "HostileNames"
    width: 900
    height: 1600
    visible: true
    when: windowShown

    Item {
        id: stage
        anchors.fill: parent
    }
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
        id: historyComponent
        ReceivedHistoryPanel {
            width: 700
            height: 680
            formatBytes: taskRows.formatBytes
        }
    }
    Component {
        id: settingsComponent
        SettingsPanel {
            width: 700
            height: 1580
            deviceId: "6f1c2d3e-0000-4000-8000-000000000001"
            discoveryPort: 40445
            transferPort: 40446
            customDirectoryPath: ""
            runInBackground: true
            startAtLogin: false
        }
    }
    Component {
        id: hostComponent
        SheetHost {
            anchors.fill: parent
            history: QtObject {}
            settings: QtObject {}
        }
    }

    // The expected texts are shown, every text showing the name is clipped to its box, and no
    // text under `item` reads markup.
    function verifyPlain(item, name, expected) {
        const shown = Hostile.showing(item, name).map(text => text.text)
        for (const text of expected)
            verify(shown.indexOf(text) >= 0, "shown: " + text + " among " + JSON.stringify(shown))
        for (const text of Hostile.textItems(item)) {
            compare(text.textFormat, Text.PlainText, "a text that reads markup: " + text.text)
            if (text.visible && text.text.indexOf(name) >= 0)
                verify(text.clip, "clipped: " + text.text)
        }
    }

    function init() {
        testCase.before = networkProbe.requests()
    }
    property int before: 0

    function cleanup() {
        wait(200)
        compare(networkProbe.requests(), testCase.before, "nothing fetched")
    }

    function test_transferCards_data() {
        return Hostile.names
    }
    function test_transferCards(data) {
        const name = data.name
        const list = createTemporaryObject(listComponent, testCase, { tasks: taskRows.make([
            Sample.task("f", "failed", { fileName: name, peerName: name, errorMessage: name,
                                         direction: "receiving" }),
            Sample.task("c", "completed", { fileName: name, peerName: name, savedPath: "/r/" + name,
                                            direction: "receiving", transferredBytes: 1048576 })
        ]) })
        waitForRendering(list)
        verifyPlain(list, name, [name, name + " · 0 B / 1.0 MB", "保存到 /r/" + name])
    }

    function test_historyRows_data() {
        return Hostile.names
    }
    function test_historyRows(data) {
        const name = data.name
        const usage = Sample.usage(0)
        usage.directoryPath = "/home/" + name
        // Stored under the name as a file name can hold it; the sheet shows the row's texts.
        const files = historyRows.make([Sample.historyRow("/r/" + name.replace(/\//g, "_"), name, 3, name)])
        const row = files.get(0)
        const panel = createTemporaryObject(historyComponent, testCase, { files: files, usage: usage })
        waitForRendering(panel)
        verifyPlain(panel, row.savedName, [row.savedName, "3 B · " + row.peerName + " · 2026-12-17 09:30\n" + row.path])
        verifyPlain(panel, name, ["/home/" + name])
    }

    function test_settings_data() {
        return Hostile.names
    }
    function test_settings(data) {
        const name = data.name
        const panel = createTemporaryObject(settingsComponent, testCase, {
            deviceName: name, receiveDirectoryPath: "/home/" + name,
            diagnostics: { sentPackets: 1, receivedPackets: 1, lastSentTarget: "255.255.255.255:40445",
                           lastReceivedFrom: name, lastError: name } })
        panel.diagnosticsChanged()
        waitForRendering(panel)
        verifyPlain(panel, name, [name, "/home/" + name])
        compare(Scene.findNamed(panel, "lastErrorRow").value, name)
    }

    function test_dialogs_data() {
        return Hostile.names
    }
    function test_dialogs(data) {
        const name = data.name
        const host = createTemporaryObject(hostComponent, stage)
        host.askLargeBatch(name, name)
        const dialog = host.lastPopup
        tryVerify(() => dialog.opened)
        compare(dialog.header.text, name)
        verifyPlain(dialog.header, name, [name])
        verifyPlain(dialog.contentItem, name, [name])
        verifyPlain(dialog.footer, name, [])
        dialog.close()
        tryVerify(() => host.lastPopup === null)

        // The probe dialog shows only fixed texts and what the user types (a text field never
        // reads markup); the field's placeholder is drawn by the style, from a fixed text.
        host.askProbe()
        const probe = host.lastPopup
        tryVerify(() => probe.opened)
        compare(probe.header.text, "添加/探测设备")
        for (const part of [probe.header, probe.footer])
            verifyPlain(part, name, [])
        const field = Scene.findNamed(probe.contentItem, "addressField")
        for (const text of Hostile.textItems(probe.contentItem).filter(text => text.text !== field.placeholderText))
            compare(text.textFormat, Text.PlainText, text.text)
        probe.close()
        tryVerify(() => host.lastPopup === null)
    }
}
