import QtQuick
import QtQuick.Controls
import Ferlox
import "../sample_data.js" as Sample
import "../scene_texts.js" as Scene

// The scenes of the screenshot test: show(name) lays one out and answers the texts it
// must show.
ApplicationWindow {
    id: window
    width: 1280
    height: 860
    visible: true
    color: FerloxTheme.surface

    readonly property var sceneNames: ["queue-wide", "queue-wide-end", "queue-compact", "queue-sheet", "history",
                                       "settings", "troubleshooting", "probe", "large-batch", "file-picker",
                                       "quit-question", "queue-folder", "history-folder"]

    function setDark(dark) {
        FerloxTheme.dark = dark
    }

    // What a scene shows wrongly beyond its texts, once it has settled; empty when nothing.
    function faults(name) {
        if (name !== "queue-sheet")
            return []
        // The queue in the narrow layout's sheet keeps the sheets' side padding: neither its
        // title nor its cards touch the window's edges.
        const sheet = Scene.findNamed(narrowHome, "transferSheet")
        const found = []
        for (const objectName of ["queueTitle", "transferCards"]) {
            const item = Scene.findNamed(narrowQueue, objectName)
            const left = item.mapToItem(sheet, 0, 0).x
            const right = sheet.width - (left + item.width)
            if (left < Metrics.sheetSidePadding || right < Metrics.sheetSidePadding)
                found.push(objectName + " is " + left + " px from the sheet's left edge and " + right + " px from its right edge")
        }
        return found
    }

    function show(name) {
        if (host.lastPopup)
            host.lastPopup.close()
        quitQuestion.close()
        wide.visible = name.startsWith("queue-wide")
        compact.visible = name === "queue-compact"
        narrowArea.visible = name === "queue-sheet"
        pickerArea.visible = name === "file-picker"
        folderArea.visible = name === "queue-folder"
        window.showFolders = name === "history-folder"
        switch (name) {
        case "queue-wide":
            Scene.findNamed(wide, "transferCards").positionViewAtBeginning()
            return ["传输队列", "批量文件会逐个排队传输，失败的文件可单独重试。", "共 7 个文件，已完成 1 个",
                    "进行中 3", "等待 1", "失败 1", "已取消 1", "清除已完成", "重试失败项 2", "排队中", "连接中", "42%",
                    "12.4 MB/s · 剩余 0:42"]
        case "queue-wide-end":
            Scene.findNamed(wide, "transferCards").positionViewAtEnd()
            return ["已暂停", "已完成", "失败", "已取消", "对方接收服务没有正常响应，请确认对方 Ferlox 在前台运行",
                    "保存到 " + sampleImagePath]
        case "queue-compact":
            return ["传输队列", "共 7 个文件，已完成 1 个", "重试失败项 2"]
        case "queue-sheet":
            Scene.findNamed(narrowHome, "transferSheet").fraction = Metrics.sheetMaxFraction
            return ["传输队列", "共 7 个文件，已完成 1 个", "重试失败项 2", "排队中"]
        case "file-picker":
            picker.clickRow(0, Qt.NoModifier)
            return ["选择要发送的文件", "IMG_0001.HEIC", "所有文件", "取消", "打开", "已选择 1 个文件"]
        case "quit-question":
            quitQuestion.open()
            return ["退出 Ferlox？", "有传输正在进行，确定退出？未完成的传输会中断。", "取消", "退出"]
        case "history":
            host.openHistory()
            return ["接收历史", "存储占用", "打开目录", "清理临时文件", "IMG_0001.HEIC", "holiday.mov", "report-1.pdf"]
        case "settings":
            host.openSettings({ deviceName: "Ferlox Linux · desk", deviceId: "3f0e8a52-6c1d-4d7e-9b2a-0c4f1e2d3a4b",
                                discoveryPort: 40445, transferPort: 40446,
                                receiveDirectoryPath: "/home/user/Downloads/FerloxReceived",
                                customDirectoryPath: "/home/user/Downloads/FerloxReceived" })
            return ["设置", "本机信息", "接收目录", "打开", "更改目录", "恢复默认", "发现诊断", "导出诊断日志",
                    "发现不到设备？"]
        case "troubleshooting":
            host.openTroubleshooting()
            return ["发现不到设备？", "确认两台设备连接同一个 Wi-Fi，且 IP 在同一网段。", "知道了"]
        case "probe":
            host.askProbe()
            return ["添加/探测设备", "对方 IP 地址", "取消", "添加并探测"]
        case "queue-folder":
            return ["旅行 照片", "Pixel 8 · 18 / 42 个文件 · 23.1 MB / 52.5 MB", "IMG_2024_0042.jpg", "相册 2023",
                    "共 45 个文件，已完成 21 个"]
        case "history-folder":
            host.openHistory()
            return ["接收历史", "旅行 照片-1", "IMG_1.jpg"]
        case "large-batch":
            host.askLargeBatch("发送大量文件？", "已选择 120 个图片或视频，共 1.2 GB。Ferlox 会逐个排队传输，过程中请尽量保持两个设备在前台并连接同一网络。")
            return ["发送大量文件？", "取消", "继续发送"]
        }
        return []
    }

    readonly property var queueTasks: {
        const records = Sample.sixStatusTasks(sampleImagePath)
        records.splice(1, 0, Sample.task("g", "connecting", { fileName: "IMG_0002.jpg", sourcePath: "/gone/IMG_0002.jpg" }))
        return taskRows.make(records)
    }

    Rectangle {
        id: wide
        anchors.fill: parent
        anchors.margins: 24
        anchors.leftMargin: 720
        visible: false
        color: FerloxTheme.surfaceContainerLow
        radius: 16
        TransferList {
            anchors.fill: parent
            anchors.margins: 16
            tasks: window.queueTasks
            compact: false
            formatBytes: taskRows.formatBytes
        }
    }

    Rectangle {
        id: compact
        width: 400
        height: parent.height - 80
        anchors.bottom: parent.bottom
        x: 40
        visible: false
        color: FerloxTheme.surfaceContainerLow
        radius: 24
        TransferList {
            anchors.fill: parent
            anchors.margins: 16
            tasks: window.queueTasks
            compact: true
            formatBytes: taskRows.formatBytes
        }
    }

    ListModel { id: noRows }

    // A folder send in the wide queue, expanded, beside a second folder and a loose file.
    readonly property string folderBatch: "6f1c2d3e-0000-4000-8000-000000000001"
    readonly property var folderTasks: {
        const records = []
        for (let i = 42; i >= 1; --i) {
            const day = i > 20 ? "旅行 照片/2024-07-02" : "旅行 照片/2024-07-01"
            records.push({ id: "trip" + i, fileName: "IMG_2024_" + String(i).padStart(4, "0") + ".jpg",
                           folder: day, batch: window.folderBatch, totalBytes: 1310720,
                           status: i <= 18 ? "completed" : i === 19 ? "transferring" : "queued",
                           transferredBytes: i === 19 ? 655360 : 0 })
        }
        records.unshift({ id: "album1", fileName: "cover.png", folder: "相册 2023", batch: "second-send",
                          status: "completed", direction: "receiving", totalBytes: 204800 })
        records.unshift({ id: "album2", fileName: "back.png", folder: "相册 2023", batch: "second-send",
                          status: "completed", direction: "receiving", totalBytes: 204800 })
        records.push({ id: "loose", fileName: "notes.txt", status: "completed", totalBytes: 2048 })
        const model = folderRows.tasks(records, 3)
        for (let row = 0; row < model.count; ++row) {
            if (model.get(row).fileName === "旅行 照片")
                model.setExpanded(model.get(row).taskId, true)
        }
        return model
    }
    Rectangle {
        id: folderArea
        anchors.fill: parent
        anchors.margins: 24
        anchors.leftMargin: 720
        visible: false
        color: FerloxTheme.surfaceContainerLow
        radius: 16
        TransferList {
            anchors.fill: parent
            anchors.margins: 16
            tasks: window.folderTasks
            compact: false
            formatBytes: taskRows.formatBytes
        }
    }

    // The home screen of a narrow window, the queue in its bottom sheet.
    Item {
        id: narrowArea
        width: 420
        height: parent.height
        visible: false
        HomeLayout {
            id: narrowHome
            anchors.fill: parent
            devices: noRows
            offers: noRows
            tasks: window.queueTasks
            localAddresses: ["192.168.1.5"]
            statusMessage: ""
            queue: TransferList {
                id: narrowQueue
                tasks: window.queueTasks
                compact: true
                formatBytes: taskRows.formatBytes
            }
        }
    }

    // The program's own file dialog over the sample picture's folder.
    Rectangle {
        id: pickerArea
        x: 40
        y: 40
        width: 720
        height: 520
        visible: false
        FilePickerPanel {
            id: picker
            anchors.fill: parent
            title: "选择要发送的文件"
            startFolder: "file://" + sampleImagePath.substring(0, sampleImagePath.lastIndexOf("/"))
        }
    }

    QuitQuestion {
        id: quitQuestion
        parent: Overlay.overlay
    }

    readonly property var history: historyRows.make([
        Sample.historyRow(sampleImagePath, "IMG_0001.HEIC", 2457600, "Pixel 8"),
        Sample.historyRow("/home/user/Downloads/FerloxReceived/holiday.mov", "holiday.mov", 73400320, "iPhone 15"),
        Sample.historyRow("/home/user/Downloads/FerloxReceived/report-1.pdf", "report.pdf", 1048576, "MacBook")
    ])

    property bool showFolders: false
    readonly property var folderHistory: {
        const files = []
        for (let i = 1; i <= 42; ++i)
            files.push(Object.assign(Sample.historyRow("/home/user/Downloads/FerloxReceived/旅行 照片-1/2024/IMG_" + i + ".jpg",
                                                       "IMG_" + i + ".jpg", 1310720, "Pixel 8", "2026-12-17T09:42:00"),
                                     { folder: "旅行 照片-1/2024", batch: window.folderBatch }))
        files.push(Sample.historyRow(sampleImagePath, "IMG_0001.HEIC", 2457600, "Pixel 8"))
        const model = historyRows.make(files)
        model.setExpanded(model.get(0).groupKey, true)
        return model
    }

    SheetHost {
        id: host
        anchors.fill: parent
        settings: host.history
        history: QtObject {
            readonly property var receivedFiles: window.showFolders ? window.folderHistory : window.history
            readonly property bool hasStorageUsage: true
            readonly property var storageUsage: Sample.usage(3)
            readonly property var diagnostics: ({ sentPackets: 128, receivedPackets: 42,
                                                  lastSentTarget: "192.168.1.255:40445",
                                                  lastReceivedFrom: "192.168.1.23", lastError: "" })
            readonly property bool runInBackground: true
            readonly property bool startAtLogin: false
            function formatBytes(bytes) { return taskRows.formatBytes(bytes) }
        }
    }
}
