.pragma library

// A transfer task's record; the rows the queue shows are made of it by the program's
// TaskListModel (taskRows.make). bytesPerSecond: how fast a transferring task has moved.
function task(id, status, fields) {
    return Object.assign({ id: id, status: status, fileName: id + ".txt", peerName: "Pixel 8",
                           direction: "sending", totalBytes: 1048576, transferredBytes: 0 }, fields || {})
}

// Tasks in six statuses: 6 files, 1 completed, 2 active, 1 waiting, 2 failed.
function sixStatusTasks(imagePath) {
    return [
        task("a", "queued", { fileName: "IMG_0001.HEIC", sourcePath: imagePath }),
        task("b", "transferring", { fileName: "holiday.MOV", transferredBytes: 395450539, totalBytes: 941548900,
                                    bytesPerSecond: 13002342 }),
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
