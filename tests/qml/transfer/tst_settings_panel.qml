import QtQuick
import QtTest
import Ferlox
import "scene_texts.js" as Scene

TestCase {
    id: testCase
    name: "SettingsPanel"
    width: 720
    height: 1600
    visible: true
    when: windowShown

    Component {
        id: panelComponent
        SettingsPanel {
            width: 700
            height: 1580
            deviceName: "Ferlox Linux · desk"
            deviceId: "6f1c2d3e-0000-4000-8000-000000000001"
            discoveryPort: 40445
            transferPort: 40446
            diagnostics: ({ sentPackets: 12, receivedPackets: 3, lastSentTarget: "255.255.255.255:40445",
                            lastReceivedFrom: "", lastError: "" })
            runInBackground: true
            startAtLogin: false
        }
    }

    SignalSpy { id: backgroundSpy; signalName: "runInBackgroundToggled" }
    SignalSpy { id: loginSpy; signalName: "startAtLoginToggled" }

    // The two switches show the stored values and tell each change with the new value.
    function test_backgroundSwitches() {
        const panel = makePanel("/home/u/Downloads/FerloxReceived", "")
        const texts = Scene.visibleTexts(panel)
        for (const text of ["后台运行", "关闭窗口后在后台继续接收", "登录时启动"])
            verify(texts.indexOf(text) >= 0, text)
        const background = findChild(panel, "runInBackgroundSwitch")
        const login = findChild(panel, "startAtLoginSwitch")
        compare(background.checked, true)
        compare(login.checked, false)
        backgroundSpy.target = panel
        loginSpy.target = panel
        backgroundSpy.clear()
        loginSpy.clear()
        mouseClick(background.children[1])
        mouseClick(login.children[1])
        compare(backgroundSpy.count, 1)
        compare(backgroundSpy.signalArguments[0][0], false)
        compare(loginSpy.count, 1)
        compare(loginSpy.signalArguments[0][0], true)
    }

    function makePanel(receivePath, customPath) {
        const panel = createTemporaryObject(panelComponent, testCase,
                                            { receiveDirectoryPath: receivePath, customDirectoryPath: customPath })
        verify(panel)
        waitForRendering(panel)
        return panel
    }

    function test_deviceFacts() {
        const texts = Scene.visibleTexts(makePanel("/home/u/Downloads/FerloxReceived", ""))
        for (const text of ["设置", "本机信息", "Ferlox Linux · desk", "40445 / UDP", "40446", "接收目录",
                            "发现诊断", "权限与隐私说明", "自动发现附近设备", "端到端加密", "导出诊断日志", "发现不到设备？"])
            verify(texts.indexOf(text) >= 0, text)
    }

    function test_receiveFolder_data() {
        return [
            { tag: "default folder", receive: "/home/u/Downloads/FerloxReceived", custom: "", reset: false, open: true },
            { tag: "chosen folder", receive: "/data/in", custom: "/data/in", reset: true, open: true },
            { tag: "totals not yet computed", receive: "", custom: "", reset: false, open: false }
        ]
    }

    function test_receiveFolder(data) {
        const panel = makePanel(data.receive, data.custom)
        compare(Scene.findNamed(panel, "resetDirectoryButton").visible, data.reset)
        compare(Scene.findNamed(panel, "openDirectoryButton").enabled, data.open)
        verify(Scene.findNamed(panel, "chooseDirectoryButton").enabled)
        compare(Scene.findNamed(panel, "receiveDirectoryPath").text, data.receive === "" ? "读取中" : data.receive)
    }

    function test_buttonsSignalTheirActions() {
        const panel = makePanel("/data/in", "/data/in")
        const calls = []
        for (const name of ["chooseDirectory", "resetDirectory", "openDirectory", "exportDiagnostics", "openTroubleshooting"])
            panel[name].connect(((n) => () => calls.push(n))(name))
        mouseClick(Scene.findNamed(panel, "openDirectoryButton"))
        mouseClick(Scene.findNamed(panel, "chooseDirectoryButton"))
        mouseClick(Scene.findNamed(panel, "resetDirectoryButton"))
        compare(calls, ["openDirectory", "chooseDirectory", "resetDirectory"])
    }

    function test_countersStartAtZeroAndFollowSnapshots() {
        const panel = makePanel("/data/in", "")
        const card = Scene.findNamed(panel, "diagnosticsCard")
        let texts = Scene.visibleTexts(card)
        compare(texts.filter(text => text === "0 包").length, 2)
        compare(texts.filter(text => text === "无").length, 2)
        compare(card.rowCount, 4)
        verify(!Scene.findNamed(card, "lastErrorRow").visible)

        panel.diagnostics = { sentPackets: 14, receivedPackets: 5, lastSentTarget: "192.168.1.255:40445",
                              lastReceivedFrom: "192.168.1.8", lastError: "" }
        texts = Scene.visibleTexts(card)
        verify(texts.indexOf("14 包") >= 0 && texts.indexOf("192.168.1.8") >= 0, texts)
        compare(card.rowCount, 4)

        panel.diagnostics = { sentPackets: 15, receivedPackets: 5, lastSentTarget: "192.168.1.255:40445",
                              lastReceivedFrom: "192.168.1.8", lastError: "Network is unreachable" }
        compare(card.rowCount, 5)
        verify(Scene.findNamed(card, "lastErrorRow").visible)
        texts = Scene.visibleTexts(card)
        verify(texts.indexOf("最后错误") >= 0 && texts.indexOf("Network is unreachable") >= 0, texts)
    }

    function test_localAddressRowShowsAddressesOrReading() {
        const row = Scene.findNamed(makePanel("/data/in", ""), "localAddressRow")
        tryVerify(() => row.value !== "" && row.value.length > 0)
        verify(row.value === "读取中" || /^\d+\.\d+\.\d+\.\d+(, \d+\.\d+\.\d+\.\d+)*$/.test(row.value), row.value)
    }
}
