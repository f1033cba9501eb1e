.pragma library

// Byte counts as the screens show them (B, KB, MB, GB with one decimal).
function formatBytes(n) {
    if (n < 1024)
        return n + " B"
    let value = n / 1024
    if (value < 1024)
        return value.toFixed(1) + " KB"
    value /= 1024
    if (value < 1024)
        return value.toFixed(1) + " MB"
    return (value / 1024).toFixed(1) + " GB"
}

const statusIcons = {
    queued: "schedule", connecting: "wifi_tethering", transferring: "sync", paused: "pause_circle",
    completed: "check_circle", failed: "error", canceled: "cancel"
}
const statusTexts = {
    queued: "排队中", connecting: "连接中", paused: "已暂停", completed: "已完成", failed: "失败",
    canceled: "已取消"
}

// One row of the task model, with the values the controller derives from the task.
function task(id, status, fields) {
    const row = Object.assign({
        taskId: id, fileName: id + ".txt", peerName: "Pixel 8", direction: "sending",
        totalBytes: 1048576, transferredBytes: 0, errorMessage: "", savedPath: "", sourcePath: "",
        rateText: ""
    }, fields || {})
    row.status = status
    row.progress = row.totalBytes > 0 ? Math.min(Math.max(row.transferredBytes, 0), row.totalBytes) / row.totalBytes : 0
    row.statusText = status === "transferring" ? Math.floor(row.progress * 100 + 0.5) + "%" : statusTexts[status]
    row.statusIcon = statusIcons[status]
    row.bytesText = formatBytes(row.transferredBytes) + " / " + formatBytes(row.totalBytes)
    row.imagePath = row.savedPath || row.sourcePath
    const extension = row.fileName.split(".").pop().toLowerCase()
    row.isImage = ["jpg", "jpeg", "png", "gif", "heic", "webp"].indexOf(extension) >= 0
    row.thumbnailIcon = ["mov", "mp4", "m4v"].indexOf(extension) >= 0 ? "movie" : row.statusIcon
    const sending = row.direction === "sending"
    row.canToggle = sending && ["transferring", "paused", "failed", "canceled"].indexOf(status) >= 0
    row.toggleLabel = status === "paused" ? "继续" : (status === "failed" || status === "canceled") ? "重试" : "暂停"
    row.toggleResumes = ["paused", "failed", "canceled"].indexOf(status) >= 0
    row.toggleIcon = status === "paused" ? "play_arrow" : (status === "failed" || status === "canceled") ? "refresh" : "pause"
    row.canCancel = ["completed", "canceled", "failed"].indexOf(status) < 0
    row.canReveal = row.savedPath !== ""
    row.canShare = row.savedPath !== ""
    row.isActive = ["connecting", "transferring", "paused"].indexOf(status) >= 0
    row.isFinished = ["completed", "failed", "canceled"].indexOf(status) >= 0
    row.stoppedOnPurpose = status === "canceled"
    row.retryable = sending && (status === "failed" || status === "canceled")
    row.statusTone = status === "failed" ? "error" : status === "canceled" ? "muted" : "accent"
    row.messageIsError = status === "failed"
    row.isWaiting = false
    return row
}

// Tasks in six statuses: 6 files, 1 completed, 2 active, 1 waiting, 2 failed.
function sixStatusTasks(imagePath) {
    return [
        task("a", "queued", { fileName: "IMG_0001.HEIC", sourcePath: imagePath }),
        task("b", "transferring", { fileName: "holiday.MOV", transferredBytes: 444596, totalBytes: 1048576,
                                    rateText: "12.4 MB/s · 剩余 0:42" }),
        task("c", "paused", { fileName: "notes.txt", transferredBytes: 300000 }),
        task("d", "completed", { fileName: "photo.png", direction: "receiving", transferredBytes: 1048576,
                                 savedPath: imagePath }),
        task("e", "failed", { fileName: "report.pdf", transferredBytes: 1200,
                              errorMessage: "对方接收服务没有正常响应，请确认对方 Ferlox 在前台运行" }),
        task("f", "canceled", { fileName: "clip.mp4", transferredBytes: 2000 })
    ]
}

// A received-history record; the rows the sheet shows are made of it by the program's
// HistoryListModel (historyRows.make).
function historyRow(path, fileName, bytes, peerName, receivedAt) {
    return { path: path, fileName: fileName, bytes: bytes, peerName: peerName,
             receivedAt: receivedAt || "2026-12-17T09:30:00" }
}

function usage(temporaryFileCount) {
    return { directoryPath: "/home/user/Downloads/FerloxReceived", fileBytes: 5242880,
             temporaryBytes: 1024 * temporaryFileCount, fileCount: 4, temporaryFileCount: temporaryFileCount }
}
