import QtQuick
import QtTest
import Ferlox

// The home screen drawn on a real display, wide and narrow, light and dark, with devices,
// offers and tasks: each picture is kept in `screenshotDir`, and every required text must be
// in the scene.
Item {
    id: root
    width: 1280
    height: 800

    ListModel {
        id: deviceRows
        ListElement {
            deviceId: "d-1"; name: "Pixel 8 Pro"; platform: "android"; platformLabel: "Android"
            platformIcon: "smartphone"; host: "192.168.1.20"; port: 40446
            lastSeenText: "刚刚在线"; isManual: false; pendingOfferCount: 2
        }
        ListElement {
            deviceId: "d-2"; name: "工作室的 MacBook Air"; platform: "macos"; platformLabel: "Mac"
            platformIcon: "laptop"; host: "192.168.1.31"; port: 40446
            lastSeenText: "12 秒前在线"; isManual: false; pendingOfferCount: 0
        }
        ListElement {
            deviceId: "manual-192.168.1.77"; name: "Office desktop with a rather long host name"
            platform: "unknown"; platformLabel: "未知设备"; platformIcon: "devices_other"
            host: "192.168.1.77"; port: 40446; lastSeenText: "3 分钟前在线"; isManual: true
            pendingOfferCount: 0
        }
    }
    ListModel {
        id: offerRows
        ListElement { offerId: "o-1"; name: "旅行照片-2024.zip"; size: 1536; sizeText: "1.5 KB"; deviceId: "d-1"; deviceName: "Pixel 8 Pro" }
        ListElement { offerId: "o-2"; name: "presentation-final-v3-really-final.pdf"; size: 4404019; sizeText: "4.2 MB"; deviceId: "d-1"; deviceName: "Pixel 8 Pro" }
    }
    // The program's own task rows of three tasks (taskRows.make: TaskListModel).
    readonly property var tasks: taskRows.make([
        { id: "t-1", status: "transferring", direction: "receiving", fileName: "IMG_2041.HEIC",
          peerName: "Pixel 8 Pro", totalBytes: 4194304, transferredBytes: 2600468 },
        { id: "t-2", status: "completed", direction: "receiving", fileName: "notes.txt",
          peerName: "工作室的 MacBook Air", totalBytes: 12288, transferredBytes: 12288,
          savedPath: "/home/user/Downloads/FerloxReceived/notes.txt" },
        { id: "t-3", status: "queued", direction: "sending", fileName: "backup.tar.gz",
          peerName: "Pixel 8 Pro", totalBytes: 1288490189, transferredBytes: 0 }
    ])
    ListModel { id: noDevices }
    ListModel { id: noOffers }

    Component {
        id: homeComponent
        HomeLayout {
            height: root.height
            devices: deviceRows
            offers: offerRows
            tasks: root.tasks
            localAddresses: ["192.168.1.5"]
            // What the status line says while a receive runs (the first task, from the Pixel).
            statusMessage: "正在接收 IMG_2041.HEIC：62%"
        }
    }

    TestCase {
        name: "HomeScreenshots"
        when: windowShown

        // The texts of every visible text item under `item`.
        function visibleTexts(item) {
            let texts = []
            if (!item.visible || item.opacity === 0)
                return texts
            if (typeof item.text === "string" && item.font !== undefined)
                texts.push(item.text)
            for (let i = 0; i < item.children.length; ++i)
                texts = texts.concat(visibleTexts(item.children[i]))
            return texts
        }

        // How many different colours a grid of samples over the picture finds.
        function distinctColours(image) {
            const seen = {}
            for (let x = 4; x < image.width; x += 16)
                for (let y = 4; y < image.height; y += 16)
                    seen[image.pixel(x, y).toString()] = true
            return Object.keys(seen).length
        }

        function cleanup() {
            FerloxTheme.dark = false
        }

        readonly property var filledTexts: [
            "Ferlox", "附近设备", "手动连接", "发现 3 台", "本机 IP", "192.168.1.5",
            "正在接收 IMG_2041.HEIC：62%", "待接收文件", "旅行照片-2024.zip",
            "Pixel 8 Pro · 1.5 KB", "拒绝", "接收", "Pixel 8 Pro", "Android", "192.168.1.20:40446",
            "刚刚在线", "接收 2", "发送", "未知设备", "手动添加", "IMG_2041.HEIC",
        ]
        readonly property var emptyTexts: [
            "发现 0 台", "读取中", "准备启动发现服务", "未发现其他 Ferlox 设备。",
            "请确认两台设备在同一 Wi\u2011Fi、Ferlox 保持前台运行，并已允许本地网络权限。",
            "如果仍然找不到，可以在对方首屏查看本机 IP 后手动连接。", "输入电脑 IP",
        ]

        function test_home_data() {
            return [
                { tag: "wide-light", width: 1280, dark: false, filled: true },
                { tag: "wide-dark", width: 1280, dark: true, filled: true },
                { tag: "narrow-light", width: 420, dark: false, filled: true },
                { tag: "narrow-dark", width: 420, dark: true, filled: true },
                { tag: "phone-light", width: 380, dark: false, filled: true },
                { tag: "empty-wide-light", width: 1280, dark: false, filled: false },
                { tag: "empty-narrow-dark", width: 600, dark: true, filled: false },
            ]
        }

        function test_home(data) {
            FerloxTheme.dark = data.dark
            // The window takes the screen's width, which the banner and status line read.
            root.width = data.width
            tryCompare(root.Window.window, "width", data.width)
            const properties = { width: data.width }
            if (!data.filled)
                Object.assign(properties, { devices: noDevices, offers: noOffers, localAddresses: [],
                                            statusMessage: "" })
            const home = createTemporaryObject(homeComponent, root, properties)
            verify(home)
            compare(home.wide, data.width >= 900)
            waitForRendering(home)
            // Past the theme's colour blend, so the picture shows the settled scheme.
            wait(400)

            const texts = visibleTexts(home)
            const missing = (data.filled ? filledTexts : emptyTexts).filter(text => texts.indexOf(text) < 0)
            compare(missing, [], "texts missing from the scene")

            const image = grabImage(home)
            compare(image.width, Math.round(data.width))
            verify(distinctColours(image) > 3, "the window drew nothing")
            verify(screenshotDir !== "", "FERLOX_SCREENSHOT_DIR is not set")
            image.save(screenshotDir + "/home-" + data.tag + ".png")
        }
    }
}
