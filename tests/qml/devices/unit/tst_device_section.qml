import QtQuick
import QtTest
import Ferlox
import "../../hostile_names.js" as Hostile

// The device column and its parts as functions of their inputs.
Item {
    id: root
    width: 800
    height: 900

    Component {
        id: sectionComponent
        DeviceSection {
            width: 700
            height: 880
            compact: false
            devices: ListModel {}
            offers: ListModel {}
            localAddresses: []
            statusMessage: ""
        }
    }
    Component {
        id: cardComponent
        DeviceCard {
            width: 600
            deviceId: "d-1"
            name: "Pixel 8"
            platformIcon: "smartphone"
            platformLabel: "Android"
            host: "192.168.1.20"
            port: 40446
            lastSeenText: "刚刚在线"
            isManual: false
            pendingOfferCount: 0
            compact: false
        }
    }
    Component {
        id: bannerComponent
        LocalIpBanner {
            width: 360
            addresses: ["192.168.1.5"]
        }
    }
    Component {
        id: statusComponent
        StatusMessage {
            width: 360
            message: "无法绑定端口"
            look: "error"
        }
    }
    // Something dragged over the cards, offering the given formats.
    Rectangle {
        id: dragged
        width: 10
        height: 10
        Drag.hotSpot.x: 5
        Drag.hotSpot.y: 5
    }
    Component {
        id: listModel
        ListModel {}
    }
    Component {
        id: plainTasksComponent
        PlainTaskList {
            width: 500
            height: 300
        }
    }
    // A text left to Qt's rich-text guess, to show that the probe sees what it would fetch.
    Component {
        id: guessingText
        Text {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "DeviceSection"
        when: windowShown

        function device(id, overrides) {
            return Object.assign({
                deviceId: id, name: "Device " + id, platform: "android", platformLabel: "Android",
                platformIcon: "smartphone", host: "192.168.1.20", port: 40446,
                lastSeenText: "刚刚在线", isManual: false, pendingOfferCount: 0
            }, overrides || {})
        }

        function offer(i) {
            return { offerId: "o-" + i, name: "file-" + i + ".zip", size: 1536, sizeText: "1.5 KB",
                     deviceId: "d-1", deviceName: "Pixel 8" }
        }

        // A section with the given properties, once its list has built the cards in view.
        function sectionWith(properties) {
            const section = createTemporaryObject(sectionComponent, root, properties)
            waitForItemPolished(section.list)
            return section
        }

        function modelOf(rows) {
            const model = createTemporaryObject(listModel, root)
            rows.forEach(row => model.append(row))
            return model
        }

        function spy(target, signalName) {
            return createTemporaryObject(spyComponent, root, { target: target, signalName: signalName })
        }

        // Every visible descendant whose objectName is `name`.
        function visibleNamed(item, name) {
            let found = []
            if (!item.visible)
                return found
            if (item.objectName === name)
                found.push(item)
            for (let i = 0; i < item.children.length; ++i)
                found = found.concat(visibleNamed(item.children[i], name))
            return found
        }

        // The texts of every visible Text/TextEdit under `item`.
        function visibleTexts(item) {
            let texts = []
            if (!item.visible)
                return texts
            if (item.text !== undefined && typeof item.text === "string" && item.font !== undefined)
                texts.push(item.text)
            for (let i = 0; i < item.children.length; ++i)
                texts = texts.concat(visibleTexts(item.children[i]))
            return texts
        }

        function test_emptyListShowsZeroBadgeHintAndNoCards() {
            const section = sectionWith({})
            verify(section)
            compare(findChild(section, "countBadge").label, "发现 0 台")
            verify(findChild(section, "discoveryHint").visible)
            const hintButton = findChild(section, "hintManualConnect")
            verify(hintButton.visible)
            compare(hintButton.text, "输入电脑 IP")
            compare(visibleNamed(section, "deviceCard").length, 0)
            // Without offers the block is absent and the hint follows the status line.
            verify(!findChild(section, "incomingOffers").visible)
            const texts = visibleTexts(section)
            verify(texts.indexOf("待接收文件") < 0)
            verify(texts.indexOf("未发现其他 Ferlox 设备。") >= 0)
            verify(texts.indexOf("请确认两台设备在同一 Wi\u2011Fi、Ferlox 保持前台运行，并已允许本地网络权限。") >= 0)
            verify(texts.indexOf("如果仍然找不到，可以在对方首屏查看本机 IP 后手动连接。") >= 0)

            const manual = spy(section, "manualConnect")
            mouseClick(hintButton)
            mouseClick(findChild(section, "manualConnectButton"))
            compare(manual.count, 2)
        }

        function test_devicesGiveCardsAndCountAndHideTheHint() {
            const section = sectionWith({
                devices: modelOf([device("a"), device("b"), device("manual-10.0.0.9", { isManual: true })])
            })
            compare(findChild(section, "countBadge").label, "发现 3 台")
            verify(!findChild(section, "discoveryHint").visible)
            compare(visibleNamed(section, "deviceCard").length, 3)
        }

        function test_manualConnectControlFollowsDensity_data() {
            return [
                { tag: "wide", compact: false, shown: "manualConnectButton", hidden: "manualConnectIcon" },
                { tag: "compact", compact: true, shown: "manualConnectIcon", hidden: "manualConnectButton" },
            ]
        }
        function test_manualConnectControlFollowsDensity(data) {
            const section = sectionWith({ compact: data.compact })
            const shown = findChild(section, data.shown)
            verify(shown.visible)
            verify(!findChild(section, data.hidden).visible)
            compare(shown.text, "手动连接")
            compare(findChild(section, "countBadge").compact, data.compact)
        }

        function test_bannerAddressText_data() {
            return [
                { tag: "none yet", addresses: [], text: "读取中" },
                { tag: "one", addresses: ["192.168.1.5"], text: "192.168.1.5" },
                { tag: "two", addresses: ["192.168.1.5", "10.0.0.2"], text: "192.168.1.5, 10.0.0.2" },
            ]
        }
        function test_bannerAddressText(data) {
            const section = sectionWith({ localAddresses: data.addresses })
            const address = findChild(section, "addressText")
            compare(address.text, data.text)
            compare(address.lineCount, 1)
            verify(address.selectByMouse)
            verify(address.readOnly)
        }

        // The note of a receiver running beside the window shows only while one does, above
        // the status line, with the command that stops the service selectable as it is.
        function test_backgroundReceiverNote_data() {
            return [
                { tag: "window receives", uses: false },
                { tag: "a receiver beside the window", uses: true },
            ]
        }
        function test_backgroundReceiverNote(data) {
            const section = sectionWith({ usesBackgroundReceiver: data.uses, statusMessage: "已发现 1 台附近设备" })
            const note = findChild(section, "backgroundReceiverNote")
            compare(note.visible, data.uses)
            compare(findChild(note, "backgroundReceiverText").text, "后台接收服务正在运行，本窗口用它接收文件")
            const command = findChild(note, "stopCommand")
            compare(command.text, "systemctl --user stop ferlox-receive.service")
            verify(command.readOnly && command.selectByMouse)
            compare(findChild(section, "statusText").text, "已发现 1 台附近设备")
            if (data.uses)
                verify(note.mapToItem(section, 0, note.height).y <= findChild(section, "statusText").mapToItem(section, 0, 0).y)
        }

        // The look comes from the kind of text the controller set, never from words in it.
        function test_statusLine_data() {
            return [
                { tag: "absent", message: "", look: "info", text: "准备启动发现服务", error: false },
                { tag: "absent stays plain", message: "", look: "error", text: "准备启动发现服务", error: false },
                { tag: "info", message: "已发现 2 台附近设备", look: "info", text: "已发现 2 台附近设备", error: false },
                { tag: "progress", message: "正在接收 a.jpg：5%", look: "progress", text: "正在接收 a.jpg：5%", error: false },
                { tag: "error", message: "无法启动 UDP 发现：denied", look: "error", text: "无法启动 UDP 发现：denied", error: true },
                { tag: "failure word in an info text", message: "已接收 失败无法超时权限拒绝.jpg", look: "info",
                  text: "已接收 失败无法超时权限拒绝.jpg", error: false },
                { tag: "failure word in a progress text", message: "正在接收 失败.jpg：5%", look: "progress",
                  text: "正在接收 失败.jpg：5%", error: false },
            ]
        }
        function test_statusLine(data) {
            const section = sectionWith({ statusMessage: data.message, statusLook: data.look })
            const line = findChild(section, "statusText")
            compare(line.text, data.text)
            compare(line.parent.parent.isError, data.error)
            // The error look is the box with the warning icon; the plain look is the text alone.
            compare(visibleTexts(line.parent).indexOf("warning") >= 0, data.error)
        }

        // The banner and the status line draw a step smaller below a 420 wide screen, whatever
        // the column's density, and their rows follow a change of screen width at once.
        function test_narrowScreen_data() {
            return [
                { tag: "419.9", screenWidth: 419.9, narrow: true },
                { tag: "420", screenWidth: 420, narrow: false },
            ]
        }
        function test_narrowScreen(data) {
            for (const component of [bannerComponent, statusComponent]) {
                const element = createTemporaryObject(component, root, { screenWidth: 1000 })
                const wideText = textIn(element)
                const wideSize = wideText.font.pixelSize
                element.screenWidth = data.screenWidth
                element.width = 340
                compare(element.narrow, data.narrow)
                const text = textIn(element)
                compare(text.font.pixelSize < wideSize, data.narrow)
                waitForRendering(element)
                // The text keeps its place after the icon (and label) on the row.
                const icon = text.parent.children[0]
                verify(text.x >= icon.x + icon.width)
                verify(text.x + text.width <= text.parent.width + 0.5)
            }
        }

        // The last text of an element's row: the address or the status text.
        function textIn(element) {
            return findChild(element, "addressText") || findChild(element, "statusText")
        }

        function test_fiveOffersListThree() {
            const offers = modelOf([offer(1), offer(2), offer(3), offer(4), offer(5)])
            const section = sectionWith({ offers: offers })
            const block = findChild(section, "incomingOffers")
            verify(block.visible)
            // The list lays out its rows when it is laid out itself.
            tryVerify(() => visibleNamed(block, "offerRow").length === 3)
            const rows = visibleNamed(block, "offerRow")
            compare(rows.map(row => row.offerId), ["o-1", "o-2", "o-3"])
            const texts = visibleTexts(block)
            verify(texts.indexOf("待接收文件") >= 0)
            verify(texts.indexOf("Pixel 8 · 1.5 KB") >= 0)
            verify(texts.indexOf("file-4.zip") < 0)
        }

        function test_offerButtonsCarryTheOffer() {
            const section = sectionWith({ offers: modelOf([offer(1), offer(2)]) })
            const accepted = spy(section, "acceptOffer")
            const rejected = spy(section, "rejectOffer")
            tryVerify(() => visibleNamed(section, "offerRow").length === 2)
            const second = visibleNamed(section, "offerRow")[1]
            const buttons = visibleTexts(second)
            verify(buttons.indexOf("拒绝") >= 0 && buttons.indexOf("接收") >= 0)
            mouseClick(findButton(second, "接收"))
            mouseClick(findButton(second, "拒绝"))
            compare(accepted.count, 1)
            compare(accepted.signalArguments[0][0], "o-2")
            compare(rejected.signalArguments[0][0], "o-2")
        }

        // Every descendant whose objectName is `name`, shown or not.
        function allNamed(item, name) {
            let found = item.objectName === name ? [item] : []
            for (let i = 0; i < item.children.length; ++i)
                found = found.concat(allNamed(item.children[i], name))
            return found
        }

        function test_manyOffersBuildOnlyTheListedRows() {
            const many = []
            for (let i = 1; i <= 2000; ++i)
                many.push(offer(i))
            const section = sectionWith({ offers: modelOf(many) })
            const block = findChild(section, "incomingOffers")
            tryVerify(() => visibleNamed(block, "offerRow").length === 3)
            compare(visibleNamed(block, "offerRow").map(row => row.offerId), ["o-1", "o-2", "o-3"])
            verify(allNamed(block, "offerRow").length <= 4)
            compare(block.offerCount, 2000)
            // The block is as tall as three rows: nothing of a fourth shows.
            const list = findChild(block, "offerRows")
            const first = visibleNamed(block, "offerRow")[0]
            compare(list.height, 3 * first.height + 2 * list.spacing)
        }

        function test_longOfferNameIsElided() {
            const offered = offer(1)
            offered.name = "a-very-long-file-name-that-cannot-possibly-fit-on-one-line-of-the-column.tar.gz"
            offered.deviceName = "A device whose name is much longer than the space the row has for it"
            const section = sectionWith({ width: 360, offers: modelOf([offered]) })
            const name = findChild(section, "offerName")
            const source = findChild(section, "offerSource")
            verify(name.truncated)
            verify(source.truncated)
            compare(source.text, offered.deviceName + " · 1.5 KB")
        }

        function test_cardButtonsAndDropCarryTheDevice() {
            const section = sectionWith({
                devices: modelOf([device("a"), device("b", { pendingOfferCount: 2 })])
            })
            const sends = spy(section, "send")
            const accepts = spy(section, "acceptFromDevice")
            const drops = spy(section, "filesDropped")
            const card = visibleNamed(section, "deviceCard")[1]
            mouseClick(visibleNamed(card, "sendButton")[0])
            mouseClick(visibleNamed(card, "receiveButton")[0])
            card.filesDropped(["file:///tmp/a.txt"])
            compare(sends.signalArguments[0][0], "b")
            compare(accepts.signalArguments[0][0], "b")
            compare(drops.signalArguments[0][0], "b")
            compare(drops.signalArguments[0][1], ["file:///tmp/a.txt"])
        }

        // A card lights up while files are dragged over it, and only for files.
        function test_cardHighlightsWhileFilesAreDraggedOver_data() {
            return [
                { tag: "files", keys: ["text/uri-list"], highlight: true },
                { tag: "plain text", keys: ["text/plain"], highlight: false },
            ]
        }
        function test_cardHighlightsWhileFilesAreDraggedOver(data) {
            const card = createTemporaryObject(cardComponent, root, { y: 100 })
            const restingBorder = card.border.color
            dragged.Drag.keys = data.keys
            dragged.x = 0
            dragged.y = 0
            dragged.Drag.active = true
            dragged.x = card.width / 2
            dragged.y = card.y + card.height / 2
            wait(50)
            compare(card.dragTarget, data.highlight)
            compare(card.border.width, data.highlight ? 2 : 1)
            dragged.y = card.y + card.height + 50
            tryCompare(card, "dragTarget", false)
            compare(card.border.color, restingBorder)
            dragged.Drag.active = false
        }

        // A control reached with Tab below the visible part of the list is scrolled into view.
        function test_focusedControlIsScrolledIntoView() {
            const rows = []
            for (let i = 0; i < 8; ++i)
                rows.push(device("d" + i))
            const section = sectionWith({ height: 320, devices: modelOf(rows) })
            const list = findChild(section, "deviceList")
            compare(list.contentY, list.originY)
            // The view builds the cards just below the visible part a moment after those in it.
            let lastSend = null
            tryVerify(() => {
                const cards = visibleNamed(section, "deviceCard").sort((a, b) => a.y - b.y)
                lastSend = visibleNamed(cards[cards.length - 1], "sendButton")[0]
                return lastSend.mapToItem(list, 0, 0).y + lastSend.height > list.height
            }, 5000, "a card is built below the visible part")
            lastSend.forceActiveFocus(Qt.TabFocusReason)
            const top = lastSend.mapToItem(list, 0, 0).y
            verify(top >= 0 && top + lastSend.height <= list.height, "the focused button is outside the list")
        }

        function findButton(item, label) {
            if (item.visible && item.text === label && item.clicked !== undefined)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findButton(item.children[i], label)
                if (found)
                    return found
            }
            return null
        }

        // Only a hand-added card can be removed; its presence chip tells it has not answered.
        function test_handAddedCardsCanBeRemoved_data() {
            return [
                { tag: "heard", manual: false, lastSeen: "刚刚在线", icon: "schedule" },
                { tag: "hand-added", manual: true, lastSeen: "未响应", icon: "link_off" },
            ]
        }
        function test_handAddedCardsCanBeRemoved(data) {
            for (const compact of [false, true]) {
                const card = createTemporaryObject(cardComponent, root,
                                                   { isManual: data.manual, lastSeenText: data.lastSeen, compact: compact })
                const remove = visibleNamed(card, "removeButton")
                compare(remove.length, data.manual ? 1 : 0)
                if (data.manual)
                    compare(remove[0].tooltip, "移除")
                // Platform, address, then presence.
                const presence = visibleNamed(card, "deviceMetaChip")[2]
                compare(presence.label, data.lastSeen)
                compare(presence.icon, data.icon)
            }
        }

        function test_removeCarriesTheDevice() {
            const section = sectionWith({
                devices: modelOf([device("a"), device("manual-10.0.0.9", { isManual: true, lastSeenText: "未响应" })])
            })
            const removes = spy(section, "removeDevice")
            tryVerify(() => visibleNamed(section, "deviceCard").length === 2)
            const cards = visibleNamed(section, "deviceCard")
            compare(visibleNamed(cards[0], "removeButton").length, 0)
            mouseClick(visibleNamed(cards[1], "removeButton")[0])
            compare(removes.count, 1)
            compare(removes.signalArguments[0][0], "manual-10.0.0.9")
        }

        function test_receiveButtonOnlyWithOffers_data() {
            return [
                { tag: "none", count: 0, shown: false },
                { tag: "two", count: 2, shown: true },
            ]
        }
        function test_receiveButtonOnlyWithOffers(data) {
            for (const compact of [false, true]) {
                const card = createTemporaryObject(cardComponent, root,
                                                   { pendingOfferCount: data.count, compact: compact })
                const receive = visibleNamed(card, "receiveButton")
                compare(receive.length, data.shown ? 1 : 0)
                if (data.shown)
                    compare(receive[0].text, "接收 2")
                compare(visibleNamed(card, "sendButton").length, 1)
                compare(visibleNamed(card, "sendButton")[0].text, "发送")
            }
        }

        function test_cardPartsFollowDensity_data() {
            return [
                { tag: "wide", compact: false, layout: "wideLayout" },
                { tag: "compact", compact: true, layout: "compactLayout" },
            ]
        }
        function test_cardPartsFollowDensity(data) {
            const card = createTemporaryObject(cardComponent, root, { compact: data.compact, pendingOfferCount: 1 })
            const layouts = visibleNamed(card, data.layout)
            compare(layouts.length, 1)
            compare(visibleNamed(card, data.compact ? "wideLayout" : "compactLayout").length, 0)
            const main = visibleNamed(card, "deviceCardMain")
            compare(main.length, 1)
            compare(main[0].compact, data.compact)
            const send = visibleNamed(card, "sendButton")[0]
            const receive = visibleNamed(card, "receiveButton")[0]
            const folder = visibleNamed(card, "sendFolderButton")[0]
            const folderBox = folder.mapToItem(card, 0, 0)
            const mainBox = main[0].mapToItem(card, 0, 0)
            const sendBox = send.mapToItem(card, 0, 0)
            const receiveBox = receive.mapToItem(card, 0, 0)
            if (data.compact) {
                // Buttons in a row under the body, aligned to the end edge: receive, send,
                // then the folder button.
                verify(sendBox.y >= mainBox.y + main[0].height)
                compare(Math.round(folderBox.x + folder.width), Math.round(card.width - card.padding))
                verify(receiveBox.x < sendBox.x)
                verify(sendBox.x < folderBox.x)
            } else {
                // One row: the body takes the free width, then receive, send and the folder
                // button.
                verify(sendBox.y < mainBox.y + main[0].height)
                verify(receiveBox.x >= mainBox.x + main[0].width)
                verify(sendBox.x > receiveBox.x)
                verify(folderBox.x > sendBox.x)
            }
            // The smaller title style when compact.
            const title = visibleNamed(card, "deviceName")[0]
            compare(title.font.pixelSize, data.compact ? Metrics.titleSmall : Metrics.titleMedium)
        }

        function test_cardFacts_data() {
            return [
                { tag: "found", id: "d-1", manual: false,
                  facts: ["Android", "192.168.1.20:40446", "刚刚在线"] },
                { tag: "hand-added", id: "manual-192.168.1.20", manual: true,
                  facts: ["Android", "192.168.1.20:40446", "刚刚在线", "手动添加"] },
            ]
        }
        function test_cardFacts(data) {
            const card = createTemporaryObject(cardComponent, root, { deviceId: data.id, isManual: data.manual })
            const chips = visibleNamed(card, "deviceMetaChip")
            compare(chips.map(chip => chip.label), data.facts)
        }

        function test_longDeviceNameIsElided() {
            const card = createTemporaryObject(cardComponent, root, {
                width: 380, compact: true,
                name: "A laptop with a name far too long to be shown on a single line of a card"
            })
            const title = visibleNamed(card, "deviceName")[0]
            verify(title.truncated)
            compare(title.lineCount, 1)
        }

        // Every text under `item` that shows `name` holds it as plain characters and is clipped
        // to its box; no text under `item` reads markup.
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

        function test_theProbeSeesAFetchedPicture() {
            const before = networkProbe.requests()
            createTemporaryObject(guessingText, root, { text: Hostile.names[0].name })
            tryVerify(() => networkProbe.requests() > before, 5000, "a guessed rich text fetches its picture")
        }

        function test_hostileNamesShowAsTheirCharacters_data() {
            return Hostile.names
        }
        function test_hostileNamesShowAsTheirCharacters(data) {
            const before = networkProbe.requests()
            const name = data.name
            const section = sectionWith({
                devices: modelOf([device("h", { name: name, host: name, lastSeenText: name })]),
                offers: modelOf([{ offerId: "o", name: name, size: 1, sizeText: "1 B", deviceId: "h",
                                   deviceName: name }]),
                localAddresses: [name],
                statusMessage: "正在接收 " + name + "：5%"
            })
            const tasks = createTemporaryObject(plainTasksComponent, root, {
                tasks: taskRows.make([{ id: "t", status: "queued", direction: "sending", fileName: name,
                                        peerName: name, totalBytes: 1, transferredBytes: 0 }])
            })
            waitForRendering(section)
            verifyPlain(section, name, [name, name + ":40446", name + " · 1 B", "正在接收 " + name + "：5%",
                                        name])
            compare(findChild(section, "deviceName").text, name)
            compare(findChild(section, "addressText").text, name)
            verifyPlain(tasks, name, [name, name + " · 排队中 · 0 B / 1 B"])
            wait(200)
            compare(networkProbe.requests(), before, "nothing fetched")
        }
    }
}
