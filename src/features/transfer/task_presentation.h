#pragma once

#include "models/transfer_task.h"
#include "support/timestamp.h"

#include <QString>
#include <chrono>

namespace ferlox::presentation {

// The file name's extension: the text after the last ".", lower-cased (a name without a
// "." is its own extension).
QString extensionOf(const QString &fileName);
// Pictures the screens decode into a thumbnail: jpg, jpeg, png, gif, heic, webp.
bool isImage(const QString &fileName);
// Films: mov, mp4, m4v.
bool isMovie(const QString &fileName);

// The user text for an error text that reaches the screen: the English texts of this system,
// of the network and of the file system become the Chinese texts the screens use; a text
// that is already Chinese stays as it is; "" stays "".
QString userErrorText(const QString &error);

// How a stopped task came to stop, as the screens tell it (the stored status stays as the
// transfer service keeps it).
enum class StopCause {
    none,           // not stopped, or stopped by a fault
    canceledByUser, // canceled, or a send that ended failed because it was canceled
    rejectedByPeer, // an offered file the peer rejected
};
StopCause stopCauseOf(const TransferTask &task);

// What a transfer card shows and allows, worked out from the task and from whether a
// receiving task has had no data for a while (its sender paused, quit or vanished).
struct TaskPresentation {
    QString statusText;   // "排队中", "42%", "已完成", "等待发送方…", …
    QString statusIcon;   // icon name of the status
    // "error" for a fault, "muted" for a task stopped on purpose or waiting for its
    // sender, "accent" otherwise.
    QString statusTone;
    QString message;      // the error as user text, else the progress note; "" when none is shown
    bool messageIsError = false; // the message tells of a fault (not a note or a stop)
    bool isFinished = false; // completed, failed or canceled
    bool stoppedOnPurpose = false; // canceled by the user or rejected by the peer
    bool retryable = false; // what "retry failed" resumes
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

// A send handed over to a pull offer that nobody has taken for this long reads as not
// answered: long enough for a peer that polls its offers to have seen it several times.
inline constexpr std::chrono::minutes kOfferAnswerBound{2};
// The note of a send whose pull offer nobody has taken within kOfferAnswerBound (the offer
// stays published: the peer may still take it).
inline constexpr auto kOfferUnansweredNote = "对方未响应：请确认对方已打开 Ferlox 并在同一网络，或稍后重试";

// A sending task that waits, as a published pull offer, for its peer to take it.
bool isWaitingOffer(const TransferTask &task);
// A waiting offer (isWaitingOffer) older than kOfferAnswerBound at `now`.
bool isUnansweredOffer(const TransferTask &task, Timestamp now);

// waitingForSender: a receiving task has had no data for a while; offerUnanswered: a waiting
// offer nobody has taken (isUnansweredOffer).
TaskPresentation presentTask(const TransferTask &task, bool waitingForSender = false, bool offerUnanswered = false);

// Sending tasks that failed or were canceled: what "retry failed" resumes (paused ones and
// receiving ones are left alone).
bool isRetryable(const TransferTask &task);

} // namespace ferlox::presentation
