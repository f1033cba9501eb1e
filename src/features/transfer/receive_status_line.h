#pragma once

#include "features/shared/status_line.h"
#include "models/transfer_task.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace ferlox {

// What the home screen's one status line says about receiving. After every task snapshot
// (newest first) it names the newest receive that is running ("正在接收 photo.jpg：42%"),
// preferring one whose data moves over one whose sender has gone quiet ("等待发送方继续发送
// …"). When none runs, a line that it wrote follows its receive to the end ("已接收 …",
// "接收失败：…", "已取消接收 …", "接收已暂停：…"); a line another action wrote since is left
// alone.
class ReceiveStatusLine {
public:
    using IsWaiting = std::function<bool(const TransferTask &)>;

    // The status line's next text, or nullopt to leave it as it is. `current` is the line
    // as shown now (another action may have replaced what this wrote last).
    std::optional<QString> update(const QList<TransferTask> &tasks, const IsWaiting &isWaiting,
                                  const std::optional<QString> &current);

    // The kind of the text update() gave last: progress while the receive runs, an error
    // when it failed, else info.
    StatusKind kind() const { return _kind; }

    static QString runningText(const TransferTask &task);
    static QString waitingText(const TransferTask &task);
    // How a receive that stopped running ended; "" while it still runs.
    static QString endedText(const TransferTask &task);
    static StatusKind endedKind(const TransferTask &task);

private:
    QString _taskId; // the receive the line told of last
    QString _text;   // what it said
    StatusKind _kind = StatusKind::Info;
};

} // namespace ferlox
