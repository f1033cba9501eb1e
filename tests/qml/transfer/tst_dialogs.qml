import QtQuick
import QtQuick.Controls
import QtTest
import Ferlox
import "scene_texts.js" as Scene

TestCase {
    id: testCase
    name: "Dialogs"
    width: 800
    height: 600
    visible: true
    when: windowShown

    Item {
        id: stage
        anchors.fill: parent
    }

    Component {
        id: hostComponent
        SheetHost {
            anchors.fill: parent
            history: QtObject {}
            settings: QtObject {}
        }
    }

    function makeHost() {
        const host = createTemporaryObject(hostComponent, stage)
        verify(host)
        return host
    }

    function openPopup(host) {
        const popup = host.lastPopup
        verify(popup)
        tryVerify(() => popup.opened)
        return popup
    }

    function popupTexts(popup) {
        return [popup.title].concat(Scene.visibleTexts(popup.contentItem), Scene.visibleTexts(popup.footer))
    }

    function test_probeReturnsTheTextUntrimmed() {
        const host = makeHost()
        const answers = []
        host.probeAnswered.connect(address => answers.push(address))
        host.askProbe()
        const dialog = openPopup(host)
        const texts = popupTexts(dialog)
        for (const text of ["添加/探测设备", "对方 IP 地址", "取消", "添加并探测"])
            verify(texts.indexOf(text) >= 0, text)
        const field = Scene.findNamed(dialog.contentItem, "addressField")
        compare(field.placeholderText, "例如 192.168.3.74")
        verify(field.activeFocus, "the field has the focus at once")
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_1)
        keyClick(Qt.Key_Period)
        keyClick(Qt.Key_2)
        keyClick(Qt.Key_Space)
        mouseClick(Scene.findNamed(dialog.footer, "probeButton"))
        tryCompare(answers, "length", 1)
        compare(answers[0], " 1.2 ")
    }

    function test_probeCancelAndEscapeReturnNothing_data() {
        return [{ tag: "cancel button", escape: false }, { tag: "escape", escape: true }]
    }

    function test_probeCancelAndEscapeReturnNothing(data) {
        const host = makeHost()
        const answers = []
        host.probeAnswered.connect(address => answers.push(address))
        host.askProbe()
        const dialog = openPopup(host)
        keyClick(Qt.Key_9)
        if (data.escape)
            keyClick(Qt.Key_Escape)
        else
            mouseClick(Scene.findNamed(dialog.footer, "cancelButton"))
        tryCompare(answers, "length", 1)
        compare(answers[0], undefined)
    }

    function test_largeBatchAnswers_data() {
        return [
            { tag: "continue", button: "continueButton", result: true },
            { tag: "cancel", button: "cancelButton", result: false },
            { tag: "press outside", button: "", result: undefined }
        ]
    }

    function test_largeBatchAnswers(data) {
        const host = makeHost()
        const answers = []
        host.largeBatchAnswered.connect(accepted => answers.push(accepted))
        host.askLargeBatch("发送大量文件？", "已选择 120 个图片或视频，共 1.2 GB。")
        const dialog = openPopup(host)
        const texts = popupTexts(dialog)
        for (const text of ["发送大量文件？", "已选择 120 个图片或视频，共 1.2 GB。", "取消", "继续发送"])
            verify(texts.indexOf(text) >= 0, text)
        if (data.button === "")
            mouseClick(stage, 5, 5)
        else
            mouseClick(Scene.findNamed(dialog.footer, data.button))
        tryCompare(answers, "length", 1)
        compare(answers[0], data.result)
    }

    // Two large batches chosen at once: each question answers its own request (the second
    // used to take the first one's place, and the first send waited for ever).
    function test_twoLargeBatchQuestionsAnswerTheirOwnRequests() {
        const host = makeHost()
        const answers = {}
        host.askLargeBatch("发送大量文件？", "first", accepted => answers.first = accepted)
        const first = openPopup(host)
        host.askLargeBatch("发送大量文件？", "second", accepted => answers.second = accepted)
        const second = openPopup(host)
        verify(first !== second)
        mouseClick(Scene.findNamed(second.footer, "cancelButton"))
        tryCompare(answers, "second", false)
        verify(answers.first === undefined, "the first question is still open")
        tryVerify(() => first.opened)
        mouseClick(Scene.findNamed(first.footer, "continueButton"))
        tryCompare(answers, "first", true)
    }

    function test_troubleshootingListsThePhoneAndDesktopAdviceAndCloses() {
        const host = makeHost()
        let closed = 0
        host.troubleshootingClosed.connect(() => ++closed)
        host.openTroubleshooting()
        const dialog = openPopup(host)
        const texts = popupTexts(dialog)
        for (const text of ["发现不到设备？", "确认两台设备连接同一个 Wi-Fi，且 IP 在同一网段。",
                            "公寓、酒店或访客网络可能开启 AP 隔离，会阻止设备互访。",
                            "iPhone 请在系统设置里允许 Ferlox 使用“本地网络”。",
                            "传输时尽量保持 Ferlox 在前台，避免手机系统暂停接收服务。",
                            "仍发现不到时，在对方首屏查看本机 IP，然后点“手动连接”。",
                            "内测反馈时可在设置里导出诊断日志，方便定位问题。",
                            "两台电脑互传时：两台电脑须在同一子网（例如都是 192.168.1.x），且防火墙放行 UDP 40445（发现设备）和 TCP 40446（传输文件）。",
                            "ufw 防火墙（Ubuntu、Debian 等）：\nsudo ufw allow 40445/udp\nsudo ufw allow 40446/tcp",
                            "firewalld 防火墙（Fedora 等）：\nsudo firewall-cmd --permanent --add-port=40445/udp\nsudo firewall-cmd --permanent --add-port=40446/tcp\nsudo firewall-cmd --reload",
                            "知道了"])
            verify(texts.indexOf(text) >= 0, text)
        mouseClick(Scene.findNamed(dialog.footer, "understoodButton"))
        tryVerify(() => closed === 1)
    }
}
