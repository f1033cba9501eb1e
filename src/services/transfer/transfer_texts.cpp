#include "services/transfer/transfer_texts.h"

#include "services/security/encryption_service.h"
#include "services/transfer/transfer_protocol.h"
#include "support/errors.h"

namespace ferlox::transfer_texts {

QString connectingTo(const QString &host, qint64 port)
{
    return QStringLiteral("正在连接 %1:%2").arg(host, QString::number(port));
}

QString friendlyError(const std::exception &error)
{
    const QString text = QString::fromUtf8(error.what());
    const QString timedOut = QStringLiteral("连接超时：没有连上对方 %1 接收服务，请重新添加手机当前 IP 或保持手机 Ferlox 在前台")
                                 .arg(protocol::transferPortText());
    if (text.contains(QLatin1String("Connection refused")))
        return QStringLiteral("无法连接对方接收服务：请确认对方 Ferlox 在前台运行，且设备 IP 没有变化");
    if (text.contains(QLatin1String("Connection timed out")) || dynamic_cast<const TimeoutError *>(&error)
        || text.contains(QLatin1String("Operation timed out")))
        return timedOut;
    if (text.contains(QLatin1String("No route to host")))
        return QStringLiteral("无路由：两台设备可能不在同一可达网络");
    // net::HttpClient: the connection broke while a request was under way.
    if (text.contains(QLatin1String("Connection broken")) || text.contains(QLatin1String("Connection reset")))
        return QStringLiteral("连接中断：与对方 %1 接收服务的连接意外断开，请确认对方 Ferlox 仍在运行后重试")
            .arg(protocol::transferPortText());
    if (text.contains(QLatin1String(EncryptionService::kAuthenticationMessage)))
        return QStringLiteral("加密校验失败：文件分片可能损坏，或对方设备密钥已变化，请重新发现设备后重试");
    return text;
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
