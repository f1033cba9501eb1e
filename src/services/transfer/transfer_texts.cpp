/*
 * Builds the Chinese texts that a transfer shows its user: a failure kind is first looked up for a
 * fixed text, and userText falls back on the error's own message when the kind has none.
 */
#include "services/transfer/transfer_texts.h"

#include "services/transfer/transfer_protocol.h"
#include "support/errors.h"

namespace ferlox::transfer_texts {

QString connectingTo(const QString &host, qint64 port)
{
    // Both values go into one arg call, so a percent sign in the host, as in fe80::1%1, is not
    // taken for a placeholder when the port is filled in.
    return QStringLiteral("正在连接 %1:%2").arg(host, QString::number(port));
}

std::optional<QString> failureText(FailureKind kind)
{
    switch (kind) {
    case FailureKind::connectionRefused:
        return QStringLiteral("无法连接对方接收服务：请确认对方 Ferlox 在前台运行，且设备 IP 没有变化");
    case FailureKind::timedOut:
        return QStringLiteral("连接超时：没有连上对方 %1 接收服务，请重新添加手机当前 IP 或保持手机 Ferlox 在前台")
            .arg(protocol::transferPortText());
    case FailureKind::noRoute:
        return QStringLiteral("无路由：两台设备可能不在同一可达网络");
    case FailureKind::connectionLost:
        return QStringLiteral("连接中断：与对方 %1 接收服务的连接意外断开，请确认对方 Ferlox 仍在运行后重试")
            .arg(protocol::transferPortText());
    case FailureKind::authentication:
        return QStringLiteral("加密校验失败：文件分片可能损坏，或对方设备密钥已变化，请重新发现设备后重试");
    case FailureKind::unknown:
    case FailureKind::hostNotFound:
    case FailureKind::badAnswer:
    case FailureKind::httpStatus:
    case FailureKind::canceled:
        // These kinds are listed rather than caught by a default, so a compiler that checks enum
        // switches can point out a newly added kind.
        break;
    }
    return std::nullopt;
}

QString userText(const RecoverableError &error)
{
    return failureText(error.failure()).value_or(error.message());
}

QString mediaSaveHint(const QString &error)
{
    if (error.contains(QLatin1String("photos_denied")))
        return QStringLiteral("已保存到 App。请在系统设置允许照片权限，或点分享/导出保存到文件。");
    if (error.contains(QLatin1String("PHPhotosErrorDomain error 3302")))
        return QStringLiteral("已保存到 App。此视频格式暂时无法写入相册，可点分享/导出保存到文件。");
    return QStringLiteral("已保存到 App，但写入相册失败：") + error + QStringLiteral("。可点分享/导出保存到文件。");
}

} // namespace ferlox::transfer_texts
