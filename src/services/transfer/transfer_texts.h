#pragma once

// The transfer core's own texts for the queue, in one place: the notes a task shows while
// it waits or runs, and the user texts of the errors that end a transfer.

#include "support/errors.h"

#include <QString>
#include <optional>

namespace ferlox::transfer_texts {

// Notes of a sending task handed over to a pull offer.
inline const QString kPhoneOffer = QStringLiteral("已发送接收请求，等待对方确认");
inline const QString kUnreachableOffer = QStringLiteral("无法直连手机，已改为等待对方主动拉取");
// The publisher rejected an offer (the sending task ends canceled with this note).
inline const QString kRejectedByPeer = QStringLiteral("对方已拒绝接收");
// A download of an offer under way.
inline const QString kDownloading = QStringLiteral("正在下载到 FerloxReceived");
// The peer announced no public key, so nothing can be sealed for it.
inline const QString kNoPeerKey = QStringLiteral("对方版本不支持加密传输，请更新 Ferlox 或重新发现设备");
// A plain upload that does not continue where the partial file ends.
inline const QString kOffsetMismatch = QStringLiteral("接收端偏移不一致，请重试");

// The note of a download connecting to its publisher.
QString connectingTo(const QString &host, qint64 port);
// The user text of a failure that ends a transfer, one per kind; none for a kind whose
// error tells its own text (what()).
std::optional<QString> failureText(FailureKind kind);
// The user text for an error that ended a transfer: failureText of its kind, else what().
QString userText(const RecoverableError &error);
// The note of a received file whose copy into the media library failed.
QString mediaSaveHint(const QString &error);

} // namespace ferlox::transfer_texts
