#pragma once

#include "models/transfer_task.h"

#include <QString>

namespace ferlox::presentation {

// The file name's extension: the text after the last ".", lower-cased (a name without a
// "." is its own extension).
QString extensionOf(const QString &fileName);
// Pictures the screens decode into a thumbnail: jpg, jpeg, png, gif, heic, webp.
bool isImage(const QString &fileName);
// Films: mov, mp4, m4v.
bool isMovie(const QString &fileName);

// What a transfer card shows and allows, worked out from the task alone.
struct TaskPresentation {
    QString statusText;   // "排队中", "42%", "已完成", …
    QString statusIcon;   // icon name of the status
    QString thumbnailIcon; // the film icon for films, else the status icon
    bool canToggle = false; // sending and transferring, paused, failed or canceled
    QString toggleLabel;  // "暂停", "继续" or "重试"
    QString toggleIcon;   // "pause", "play_arrow" or "refresh"
    bool toggleResumes = false; // the toggle resumes (else it pauses)
    bool canCancel = false; // not completed, failed or canceled
    bool canReveal = false; // a saved path is known
    bool canShare = false;
    bool isActive = false;  // connecting, transferring or paused
    QString imagePath;    // savedPath, else sourcePath, else ""
    QString bytesText;    // transferred " / " total, both formatted
};

TaskPresentation presentTask(const TransferTask &task);

// Sending tasks that failed or were canceled: what "retry failed" resumes (paused ones and
// receiving ones are left alone).
bool isRetryable(const TransferTask &task);

} // namespace ferlox::presentation
