#pragma once

#include "support/errors.h"
#include "support/timestamp.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <optional>

namespace ferlox {

enum class TransferDirection { sending, receiving };

// A task's state. The order (ordinals 0 to 6) is relied on by screens and counters.
enum class TransferStatus { queued, connecting, transferring, paused, completed, failed, canceled };

// How a task came to its end, decided in code where it ended. The status keeps the state
// screens and counters rely on; the end tells what the status alone cannot (a send canceled
// during its attempt is stored failed, a rejected offer canceled).
enum class TaskEnd { none, done, paused, canceledByUser, rejectedByPeer, failed };

QString transferDirectionName(TransferDirection direction);
QString transferStatusName(TransferStatus status);

// Values that TransferTask::copyWith replaces; a member without a value is kept.
struct TaskChanges {
    std::optional<qint64> totalBytes = std::nullopt;
    std::optional<qint64> transferredBytes = std::nullopt;
    std::optional<QString> errorMessage = std::nullopt;
    std::optional<QString> savedPath = std::nullopt;
    std::optional<QString> note = std::nullopt;
    // Given, these replace what copyWith would derive from the new status.
    std::optional<TaskEnd> end = std::nullopt;
    std::optional<FailureKind> failure = std::nullopt;
};

// The first segment of a folder path ("旅行 照片/2024" → "旅行 照片"); "" for "".
QString topFolderOf(const QString &folder);

// Where a sent file of a folder stands among the files of its folder in one send action
// (those of one top folder and one batch), in sending order; all 0 when unknown (a loose
// file, a received one). Known to the sender only: never on the wire nor stored.
struct BatchTotals {
    int files = 0;           // files of the folder in the send action
    qint64 bytes = 0;        // their bytes, as counted when the folder was read
    int index = 0;           // this file's place among them, from 1
    qint64 bytesThrough = 0; // bytes of the files up to and including this one
    // The send action is over with files of the folder not started: they are never sent.
    bool ended = false;

    bool operator==(const BatchTotals &) const = default;
};

// One file transfer, sending or receiving, as the transfer service publishes it.
struct TransferTask {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString peerName MEMBER peerName CONSTANT)
    Q_PROPERTY(QString fileName MEMBER fileName CONSTANT)
    Q_PROPERTY(qint64 totalBytes MEMBER totalBytes CONSTANT)
    Q_PROPERTY(qint64 transferredBytes MEMBER transferredBytes CONSTANT)
    Q_PROPERTY(QString direction READ directionName CONSTANT)
    Q_PROPERTY(int status READ statusOrdinal CONSTANT)
    Q_PROPERTY(QString statusName READ statusName CONSTANT)
    Q_PROPERTY(QDateTime createdAt READ createdAtTime CONSTANT)
    Q_PROPERTY(QString errorMessage READ errorMessageText CONSTANT)
    Q_PROPERTY(QString note READ noteText CONSTANT)
    Q_PROPERTY(QString savedPath READ savedPathText CONSTANT)
    Q_PROPERTY(QString sourcePath READ sourcePathText CONSTANT)
    Q_PROPERTY(double progress READ progress CONSTANT)
    Q_PROPERTY(QString folder READ folderText CONSTANT)
    Q_PROPERTY(QString batch READ batchText CONSTANT)

public:
    QString id;
    QString peerName;
    QString fileName;
    qint64 totalBytes = 0;
    qint64 transferredBytes = 0;
    TransferDirection direction = TransferDirection::sending;
    TransferStatus status = TransferStatus::queued;
    Timestamp createdAt;
    // The error that ended the task (also the peer's rejection of an offer); never a note.
    std::optional<QString> errorMessage;
    // What a waiting or running task is doing ("正在下载到 FerloxReceived", the wait for a
    // peer to take an offer); shown when there is no error.
    std::optional<QString> note;
    TaskEnd end = TaskEnd::none;
    // Why a task ended failed, where the failure told (FailureKind::unknown otherwise).
    FailureKind failure = FailureKind::unknown;
    std::optional<QString> savedPath;
    std::optional<QString> sourcePath;
    // For a file that travels as part of a folder: its folder relative to the receive
    // folder (receiving, as stored, e.g. "旅行-1/2024") or to the chosen folder's parent
    // (sending, e.g. "旅行/2024"), segments joined by "/". Empty for a loose file.
    std::optional<QString> folder;
    // The send action the file belongs to (one id per folder or batch sent); empty when
    // the sender did not say.
    std::optional<QString> batch;
    // For a sent file of a folder: the whole folder's share of the send action, so that the
    // queue counts the files not started yet.
    BatchTotals batchTotals;

    // A new task with the given status and the given values replaced. It never clears
    // errorMessage, note or savedPath. Unless given, the end follows the new status (kept
    // when the status stays), and the failure is kept only while the task stays failed.
    TransferTask copyWith(TransferStatus newStatus, const TaskChanges &changes = {}) const;

    // From 0 to 1: transferredBytes clamped to [0, totalBytes] over totalBytes; 0 when
    // totalBytes is 0 or less.
    double progress() const;
    // progress() times 100, rounded to a whole number.
    int percent() const;

    QString directionName() const { return transferDirectionName(direction); }
    int statusOrdinal() const { return static_cast<int>(status); }
    QString statusName() const { return transferStatusName(status); }
    QDateTime createdAtTime() const { return createdAt.toDateTime(); }
    QString errorMessageText() const { return errorMessage.value_or(QString()); }
    QString noteText() const { return note.value_or(QString()); }
    // The task's message line: its error, else its note.
    QString messageText() const { return errorMessage ? *errorMessage : noteText(); }
    QString savedPathText() const { return savedPath.value_or(QString()); }
    QString sourcePathText() const { return sourcePath.value_or(QString()); }
    QString folderText() const { return folder.value_or(QString()); }
    QString batchText() const { return batch.value_or(QString()); }

    bool operator==(const TransferTask &) const = default;
};

} // namespace ferlox

Q_DECLARE_METATYPE(ferlox::TransferTask)
