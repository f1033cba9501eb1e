import QtQuick
import QtTest
import Ferlox

// The home screen's layout choice, its sheet and its keyboard use.
Item {
    id: root
    width: 1000
    height: 800

    Component {
        id: homeComponent
        HomeLayout {
            width: 1000
            height: 800
            devices: ListModel {
                ListElement {
                    deviceId: "d-1"; name: "Pixel 8"; platform: "android"; platformLabel: "Android"
                    platformIcon: "smartphone"; host: "192.168.1.20"; port: 40446
                    lastSeenText: "刚刚在线"; isManual: false; pendingOfferCount: 1
                }
            }
            offers: ListModel {
                ListElement { offerId: "o-1"; name: "a.zip"; size: 10; sizeText: "10 B"; deviceId: "d-1"; deviceName: "Pixel 8" }
            }
            tasks: ListModel {}
            localAddresses: ["192.168.1.5"]
            statusMessage: ""
        }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }
    // A queue view of the kind the home screen is given: declares both slot properties.
    Component {
        id: customQueueComponent
        ListView {
            objectName: "customQueue"
            property bool compact: false
            property var scrollController
            model: 40
            delegate: Rectangle { width: 100; height: 48 }
            onScrollControllerChanged: if (scrollController) scrollController.flickable = this
        }
    }

    TestCase {
        name: "HomeLayout"
        when: windowShown

        function spy(target, signalName) {
            return createTemporaryObject(spyComponent, root, { target: target, signalName: signalName })
        }

        // The program's own rows of `count` tasks half sent.
        function manyTasks(count) {
            const records = []
            for (let i = 0; i < count; ++i)
                records.push({ id: "t-" + i, status: "transferring", direction: "sending",
                               fileName: "file-" + i + ".bin", peerName: "Pixel 8", totalBytes: 2097152,
                               transferredBytes: 1048576 })
            return taskRows.make(records)
        }

        // The column header's manual-connect control sits between the title and the badge, and
        // the list's entries follow each other.
        function verifyColumnInOrder(section) {
            waitForRendering(section)
            const title = findChild(section, "sectionTitle")
            const manual = findChild(section, section.compact ? "manualConnectIcon" : "manualConnectButton")
            const badge = findChild(section, "countBadge")
            const manualX = manual.mapToItem(section, 0, 0).x
            verify(manualX >= title.x + title.implicitWidth, "control over the title")
            verify(manualX + manual.width <= badge.mapToItem(section, 0, 0).x, "control over the badge")
            // The list's entries (those above the cards, then the cards) follow each other
            // without overlapping.
            const list = findChild(section, "deviceList")
            const cards = Array.from(list.contentItem.children).filter(item => item.objectName === "deviceCard")
                .sort((a, b) => a.y - b.y)
            const entries = Array.from(findChild(list, "listEntries").children).concat(cards)
            let bottom = -Infinity
            let checked = 0
            for (let i = 0; i < entries.length; ++i) {
                const entry = entries[i]
                if (!entry.visible || entry.height === 0)
                    continue
                const top = entry.mapToItem(list.contentItem, 0, 0).y
                verify(top >= bottom, "entry " + i + " overlaps the one before")
                compare(entry.height, entry.implicitHeight)
                bottom = top + entry.height
                ++checked
            }
            verify(checked >= 4, "banner, status line, offers and a card")
        }

        function test_breakpoint_data() {
            return [
                { tag: "900 is wide", width: 900, wide: true },
                { tag: "899.9 is narrow", width: 899.9, wide: false },
                { tag: "wide window", width: 1400, wide: true },
                { tag: "phone", width: 380, wide: false },
            ]
        }
        function test_breakpoint(data) {
            const home = createTemporaryObject(homeComponent, root, { width: data.width })
            compare(findChild(home, "body").width, data.width)
            compare(home.wide, data.wide)
            compare(findChild(home, "wideQueueArea").visible, data.wide)
            compare(findChild(home, "transferSheet").visible, !data.wide)
            const section = findChild(home, "deviceSection")
            compare(section.compact, !data.wide)
            verifyColumnInOrder(section)
            if (data.wide) {
                // Column and queue share the width 6 : 5 beside a gap.
                const queue = findChild(home, "wideQueueArea")
                fuzzyCompare(section.width / queue.width, 6 / 5, 1e-6)
                compare(queue.y, section.y)
                verify(queue.x > section.x + section.width)
            } else {
                const sheet = findChild(home, "transferSheet")
                verify(sheet)
                fuzzyCompare(sheet.height / findChild(home, "body").height, Metrics.sheetInitialFraction, 0.01)
                // The column's list runs to the bottom edge, under the sheet.
                compare(section.y + section.height, findChild(home, "body").height)
            }
        }

        function test_resizeAcrossTheBreakpointSwitchesAtOnce() {
            const home = createTemporaryObject(homeComponent, root, { width: 900 })
            verify(home.wide)
            const sheet = findChild(home, "transferSheet")
            const list = findChild(home, "plainTaskList")
            compare(list.parent.parent, findChild(home, "wideQueueArea").parent)
            verify(list.interactive)
            home.width = 899.9
            verify(!home.wide)
            verify(sheet.visible)
            verify(!findChild(home, "wideQueueArea").visible)
            compare(sheet.scrollController.flickable, list)
            verify(!list.interactive)
            verify(list.compact)
            verifyColumnInOrder(findChild(home, "deviceSection"))
            home.width = 900
            verify(home.wide)
            verify(!sheet.visible)
            verify(list.interactive)
            verify(!list.compact)
            compare(list.parent, findChild(home, "wideQueueArea"))
            verifyColumnInOrder(findChild(home, "deviceSection"))
        }

        function test_appBarActions() {
            const home = createTemporaryObject(homeComponent, root)
            const history = findChild(home, "historyAction")
            const settings = findChild(home, "settingsAction")
            compare(history.iconName, "history")
            compare(history.tooltip, "接收历史")
            compare(settings.iconName, "tune")
            compare(settings.tooltip, "设置")
            verify(history.x < settings.x)
            const historySpy = spy(home, "openHistory")
            const settingsSpy = spy(home, "openSettings")
            mouseClick(history)
            mouseClick(settings)
            compare(historySpy.count, 1)
            compare(settingsSpy.count, 1)
        }

        function test_queueSlotGetsDensityAndScrollPosition() {
            const wideHome = createTemporaryObject(homeComponent, root,
                                                   { queue: createTemporaryObject(customQueueComponent, root) })
            const wideQueue = findChild(wideHome, "customQueue")
            compare(wideQueue.compact, false)
            compare(wideQueue.scrollController, null)
            verify(wideQueue.interactive)

            const narrowHome = createTemporaryObject(homeComponent, root,
                { width: 600, queue: createTemporaryObject(customQueueComponent, root) })
            const sheet = findChild(narrowHome, "transferSheet")
            const sheetQueue = findChild(sheet, "customQueue")
            compare(sheetQueue.compact, true)
            compare(sheetQueue.scrollController, sheet.scrollController)
            compare(sheet.scrollController.flickable, sheetQueue)
            verify(!sheetQueue.interactive)
        }

        function test_plainTaskRowsWithoutQueueView() {
            const home = createTemporaryObject(homeComponent, root, { tasks: manyTasks(3) })
            const list = findChild(home, "plainTaskList")
            verify(list.visible)
            compare(list.count, 3)
        }

        // Dragging up grows the sheet first and scrolls its list only at the top limit;
        // dragging down scrolls the list back first, then shrinks the sheet.
        function test_sheetResizesBeforeItScrolls() {
            const home = createTemporaryObject(homeComponent, root, { width: 600, tasks: manyTasks(30) })
            const sheet = findChild(home, "transferSheet")
            const list = sheet.scrollController.flickable
            verify(list)
            verify(!list.interactive)
            const available = sheet.availableHeight
            const room = (Metrics.sheetMaxFraction - Metrics.sheetInitialFraction) * available

            sheet.dragBy(room / 2)
            fuzzyCompare(sheet.fraction, Metrics.sheetInitialFraction + room / 2 / available, 1e-6)
            compare(sheet.scrollOffset(), 0)

            sheet.dragBy(room / 2 + 100)
            fuzzyCompare(sheet.fraction, Metrics.sheetMaxFraction, 1e-6)
            fuzzyCompare(sheet.scrollOffset(), 100, 0.5)

            sheet.dragBy(-150)
            compare(sheet.scrollOffset(), 0)
            fuzzyCompare(sheet.fraction, Metrics.sheetMaxFraction - 50 / available, 1e-6)

            sheet.dragBy(-10 * available)
            fuzzyCompare(sheet.fraction, Metrics.sheetMinFraction, 1e-6)
        }

        function test_sheetSnapsToTheNearestSizeWhenLetGo_data() {
            return [
                { tag: "small drag up returns", dy: -30, size: 0.43 },
                { tag: "long drag up opens fully", dy: -300, size: 0.9 },
                { tag: "drag down to the smallest", dy: 150, size: 0.28 },
            ]
        }
        function test_sheetSnapsToTheNearestSizeWhenLetGo(data) {
            const home = createTemporaryObject(homeComponent, root, { width: 600, tasks: manyTasks(2) })
            const sheet = findChild(home, "transferSheet")
            const handle = findChild(sheet, "sheetHandle")
            mouseDrag(handle, handle.width / 2, handle.height / 2, 0, data.dy, Qt.LeftButton, Qt.NoModifier, 20)
            tryCompare(sheet, "fraction", data.size, 2000)
        }

        function test_dragOnTheContentResizesTheSheet() {
            const home = createTemporaryObject(homeComponent, root, { width: 600, tasks: manyTasks(30) })
            const sheet = findChild(home, "transferSheet")
            const list = sheet.scrollController.flickable
            // Starting on a task row, well inside the content.
            mouseDrag(list, list.width / 2, 60, 0, -300, Qt.LeftButton, Qt.NoModifier, 20)
            tryCompare(sheet, "fraction", Metrics.sheetMaxFraction, 2000)
            compare(sheet.scrollOffset(), 0)
        }

        function test_sheetHandleWorksFromTheKeyboard() {
            const home = createTemporaryObject(homeComponent, root, { width: 600 })
            const sheet = findChild(home, "transferSheet")
            const handle = findChild(sheet, "sheetHandle")
            handle.forceActiveFocus()
            keyClick(Qt.Key_Up)
            tryCompare(sheet, "fraction", 0.9, 2000)
            keyClick(Qt.Key_Space)
            tryCompare(sheet, "fraction", 0.28, 2000)
            keyClick(Qt.Key_Return)
            tryCompare(sheet, "fraction", 0.43, 2000)
        }

        // Tab walks the controls in order; Return and Space press them.
        function test_everyControlByKeyboard() {
            const home = createTemporaryObject(homeComponent, root)
            const history = findChild(home, "historyAction")
            history.forceActiveFocus(Qt.TabFocusReason)
            const reached = []
            for (let i = 0; i < 12; ++i) {
                const item = home.Window.activeFocusItem
                reached.push(item.objectName !== "" ? item.objectName : item.text)
                keyClick(Qt.Key_Tab)
            }
            const expected = ["historyAction", "settingsAction", "manualConnectButton", "addressText",
                              "拒绝", "接收", "receiveButton", "sendButton"]
            compare(reached.slice(0, expected.length), expected)

            const sends = spy(home, "sendTo")
            const settings = spy(home, "openSettings")
            findChild(home, "settingsAction").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(settings.count, 1)
            // On to the card's send button, then press it with Space and with Enter.
            for (let i = 0; i < 20 && home.Window.activeFocusItem.objectName !== "sendButton"; ++i)
                keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Enter)
            compare(sends.count, 2)
            compare(sends.signalArguments[0][0], "d-1")
            // The folder button comes next and asks for a folder for the same device.
            const folders = spy(home, "sendFolderTo")
            keyClick(Qt.Key_Tab)
            compare(home.Window.activeFocusItem.objectName, "sendFolderButton")
            keyClick(Qt.Key_Space)
            compare(folders.count, 1)
            compare(folders.signalArguments[0][0], "d-1")
        }
    }
}
