#pragma once

#include "features/transfer/picture_refusals.h"

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QQuickAsyncImageProvider>
#include <QSemaphore>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <optional>

class QIODevice;
class QQmlEngine;

namespace ferlox {

// Small pictures of image files for the transfer queue and the history, decoded on a pool
// thread at the thumbnail's size and kept in a cache per path, size and modification time.
// Every picture comes from outside: its declared size is read first, and a picture whose
// decode would hold more than the bounds of picture_cost.h is refused (and remembered as
// refused, see PictureRefusals); decodes running at once share one memory budget. JPEG,
// PNG, GIF and WebP are decoded by Qt, HEIF by libheif; other formats are not decoded.
// QML asks for "image://thumb/" followed by the percent-encoded path (encodeURIComponent)
// and a sourceSize; a file that is refused, cannot be read or cannot be decoded ends the
// request with an error, so the Image shows its status Image.Error.
class ThumbnailProvider : public QQuickAsyncImageProvider {
public:
    static constexpr auto kProviderId = "thumb";
    // Without a sourceSize, thumbnails are this many pixels on their longer side.
    static constexpr int kDefaultSide = 128;
    // Thumbnails are never larger than this, whatever size is asked for.
    static constexpr int kLargestSide = 1024;
    // About 500 thumbnails of 96 × 96 pixels in 32-bit colour.
    static constexpr qsizetype kCacheBytes = 20 * 1024 * 1024;

    // Refusals are remembered in the application data folder, or in `stateFolder`.
    ThumbnailProvider();
    explicit ThumbnailProvider(const QString &stateFolder);
    ~ThumbnailProvider() override;

    // Adds a provider to the engine under kProviderId (the engine owns it).
    static void install(QQmlEngine &engine);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The picture at `path`, scaled and cropped to fill `side` (a square of at most
    // kLargestSide pixels); a null image when it is refused or cannot be read or decoded. Safe to call
    // from any thread; answers from the cache when the file has not changed.
    QImage thumbnail(const QString &path, QSize side);

    // True when the picture at `path`, as it is now, is refused: too large to decode, or
    // its decode was running when the program ended.
    bool isRefused(const QString &path) const;

    // Returns once every decode that was started has ended.
    void waitForPendingDecodes();

    // The path a request id names.
    static QString pathFromId(const QString &id);

private:
    QImage decode(const PictureRefusals::Picture &picture, QSize side);
    QImage decodeWithQt(const PictureRefusals::Picture &picture, QIODevice &file, QSize side);
    QImage decodeHeif(const PictureRefusals::Picture &picture, QSize side);
    // True (and remembered) when a decode would hold `bytes`, or its size is unknown.
    bool refuseAbove(const PictureRefusals::Picture &picture, std::optional<qint64> bytes);
    // Waits until `bytes` fit in the decode budget; gives the units taken.
    int reserveDecodeMemory(qint64 bytes);

    PictureRefusals _refusals;
    QSemaphore _decodeBudget;
    QThreadPool _pool;
    QMutex _cacheMutex;
    QCache<QString, QImage> _cache;
};

} // namespace ferlox
