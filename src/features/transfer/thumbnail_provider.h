#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QQuickAsyncImageProvider>
#include <QSize>
#include <QString>
#include <QThreadPool>

class QQmlEngine;

namespace ferlox {

// Small pictures of image files for the transfer queue and the history: decoded on a pool
// thread straight to the thumbnail's size (the full picture is never held), kept in a cache
// per path, size and modification time. QML asks for "image://thumb/" followed by the
// percent-encoded path (encodeURIComponent) and a sourceSize; a file that cannot be read or
// decoded ends the request with an error, so the Image shows its status Image.Error.
class ThumbnailProvider : public QQuickAsyncImageProvider {
public:
    static constexpr auto kProviderId = "thumb";
    // Without a sourceSize, thumbnails are this many pixels on their longer side.
    static constexpr int kDefaultSide = 128;
    // Thumbnails are never larger than this, whatever size is asked for.
    static constexpr int kLargestSide = 1024;
    // About 500 thumbnails of 96 × 96 pixels in 32-bit colour.
    static constexpr qsizetype kCacheBytes = 20 * 1024 * 1024;

    ThumbnailProvider();
    ~ThumbnailProvider() override;

    // Adds a provider to the engine under kProviderId (the engine owns it).
    static void install(QQmlEngine &engine);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The picture at `path`, scaled and cropped to fill `side` (a square of at most
    // kLargestSide pixels); a null image when it cannot be read or decoded. Safe to call
    // from any thread; answers from the cache when the file has not changed.
    QImage thumbnail(const QString &path, QSize side);

    // Returns once every decode that was started has ended.
    void waitForPendingDecodes();

    // The path a request id names.
    static QString pathFromId(const QString &id);

private:
    QThreadPool m_pool;
    QMutex m_cacheMutex;
    QCache<QString, QImage> m_cache;
};

} // namespace ferlox
