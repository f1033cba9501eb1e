#include "features/transfer/thumbnail_provider.h"

#include "features/transfer/heif_picture.h"
#include "features/transfer/hevc_sizes.h"
#include "features/transfer/picture_cost.h"
#include "platform/app_folders.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QQmlEngine>
#include <QRunnable>
#include <QSemaphoreReleaser>
#include <QUrl>
#include <algorithm>

Q_LOGGING_CATEGORY(lcThumbnails, "ferlox.thumbnails")

namespace ferlox {

namespace {

// Decoding pictures is slow and mostly waits on the disk: two threads keep the window's
// own work and the transfers free on a small machine.
constexpr int kDecodeThreads = 2;
// Enough of a file's start to tell a HEIF container by its first box.
constexpr qint64 kHeadBytes = 64;
constexpr qint64 kMiB = 1024 * 1024;
// Qt's WebP reader holds the whole file in memory: larger ones are not read. A WebP photo
// of the largest size WebP allows stays well below.
constexpr qint64 kMaxWebpFileBytes = 48 * kMiB;
// A phone's HEIC photo is a few MiB; libheif may read a whole file to parse it.
constexpr qint64 kMaxHeifFileBytes = 48 * kMiB;

QSize boundedSide(QSize requested)
{
    if (!requested.isValid() || requested.isEmpty())
        return {ThumbnailProvider::kDefaultSide, ThumbnailProvider::kDefaultSide};
    return requested.boundedTo({ThumbnailProvider::kLargestSide, ThumbnailProvider::kLargestSide});
}

QString cacheKey(const QFileInfo &file, QSize side)
{
    // One call: a "%1" in the path must not take the place of a number.
    return QStringLiteral("%1|%2x%3|%4|%5")
        .arg(file.absoluteFilePath(), QString::number(side.width()), QString::number(side.height()),
             QString::number(file.lastModified().toMSecsSinceEpoch()), QString::number(file.size()));
}

// The largest piece of the square's shape around the picture's centre, scaled down to the
// square when the picture is larger; always a picture of its own.
QImage coverSquare(const QImage &image, QSize side)
{
    const QImage scaled = image.width() > side.width() && image.height() > side.height()
                              ? image.scaled(side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                              : image;
    const double fit =
        std::min({1.0, double(scaled.width()) / side.width(), double(scaled.height()) / side.height()});
    const QSize target(std::max(1, int(side.width() * fit)), std::max(1, int(side.height() * fit)));
    const QRect crop((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2,
                     target.width(), target.height());
    return scaled.copy(crop);
}

// The formats Qt decodes whose decoders' memory is measured here; no other is decoded.
bool isMeasuredFormat(const QByteArray &format)
{
    return format == "jpeg" || format == "png" || format == "gif" || format == "webp";
}

// What decoding a picture Qt reads will hold at most, or nothing when it is refused.
std::optional<qint64> qtDecodeBytes(QImageReader &reader, const QString &path, QSize full, QSize scaled)
{
    const QByteArray format = reader.format();
    const int bytesPerPixel =
        std::max(4, int(QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel() + 7) / 8);
    const std::optional<qint64> whole = pictures::pixelBytes(full, bytesPerPixel);
    if (!whole)
        return std::nullopt;
    if (format == "png")
        return whole;
    // An animation is composed on a canvas of its own beside the frame being decoded.
    if (format == "gif")
        return *whole * 2;
    // Qt's WebP reader holds the whole file besides.
    if (format == "webp")
        return *whole * 2 + QFileInfo(path).size();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<pictures::JpegFrame> frame = pictures::readJpegFrame(file);
    if (!frame)
        return std::nullopt;
    const int denominator = pictures::jpegScaleDenominator(full, scaled);
    return *whole / (denominator * denominator) + (frame->buffered ? frame->coefficientBytes : 0);
}

class ThumbnailResponse : public QQuickImageResponse, public QRunnable {
public:
    ThumbnailResponse(ThumbnailProvider &provider, QString path, QSize side)
        : _provider(provider), _path(std::move(path)), _side(side)
    {
        setAutoDelete(false);
    }

    void run() override
    {
        _image = _provider.thumbnail(_path, _side);
        Q_EMIT finished();
    }

    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(_image);
    }

    QString errorString() const override
    {
        return _image.isNull() ? QStringLiteral("cannot decode %1").arg(_path) : QString();
    }

private:
    ThumbnailProvider &_provider;
    QString _path;
    QSize _side;
    QImage _image;
};

} // namespace

ThumbnailProvider::ThumbnailProvider() : ThumbnailProvider(platform::applicationSupportDirectory()) {}

ThumbnailProvider::ThumbnailProvider(const QString &stateFolder)
    : _refusals(stateFolder), _decodeBudget(int(pictures::kDecodeMemoryMiB)), _cache(kCacheBytes)
{
    _pool.setMaxThreadCount(kDecodeThreads);
}

ThumbnailProvider::~ThumbnailProvider()
{
    waitForPendingDecodes();
}

void ThumbnailProvider::waitForPendingDecodes()
{
    _pool.waitForDone();
}

void ThumbnailProvider::install(QQmlEngine &engine)
{
    engine.addImageProvider(QString::fromLatin1(kProviderId), new ThumbnailProvider);
}

QString ThumbnailProvider::pathFromId(const QString &id)
{
    return QUrl::fromPercentEncoding(id.toUtf8());
}

QQuickImageResponse *ThumbnailProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto *response = new ThumbnailResponse(*this, pathFromId(id), boundedSide(requestedSize));
    _pool.start(response);
    return response;
}

namespace {

PictureRefusals::Picture pictureAt(const QFileInfo &file)
{
    return {file.absoluteFilePath(), file.size(), file.lastModified().toMSecsSinceEpoch()};
}

} // namespace

bool ThumbnailProvider::isRefused(const QString &path) const
{
    return _refusals.isRefused(pictureAt(QFileInfo(path)));
}

QImage ThumbnailProvider::thumbnail(const QString &path, QSize side)
{
    side = boundedSide(side);
    const QFileInfo file(path);
    if (!file.isFile())
        return {};
    const QString key = cacheKey(file, side);
    {
        QMutexLocker lock(&_cacheMutex);
        if (const QImage *cached = _cache.object(key))
            return *cached;
    }
    const PictureRefusals::Picture picture = pictureAt(file);
    if (_refusals.isRefused(picture))
        return {};
    QImage image;
    {
        // A decoder that takes the process down leaves this mark: the picture is refused
        // at the next start instead of taking it down again.
        PictureRefusals::Decoding decoding(_refusals, picture);
        image = decode(picture, side);
    }
    if (image.isNull())
        return {};
    QMutexLocker lock(&_cacheMutex);
    _cache.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
    return image;
}

QImage ThumbnailProvider::decode(const PictureRefusals::Picture &picture, QSize side)
{
    QFile file(picture.path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (pictures::looksLikeHeif(file.peek(kHeadBytes)))
        return decodeHeif(picture, side);
    return decodeWithQt(picture, file, side);
}

bool ThumbnailProvider::refuseAbove(const PictureRefusals::Picture &picture, std::optional<qint64> bytes)
{
    if (bytes && *bytes <= pictures::kDecodeMemoryBytes)
        return false;
    qCInfo(lcThumbnails) << "not decoding" << picture.path << "- it would hold more memory than a preview may";
    _refusals.refuse(picture);
    return true;
}

int ThumbnailProvider::reserveDecodeMemory(qint64 bytes)
{
    const int units = int(std::clamp<qint64>((bytes + kMiB - 1) / kMiB, 1, pictures::kDecodeMemoryMiB));
    _decodeBudget.acquire(units);
    return units;
}

QImage ThumbnailProvider::decodeWithQt(const PictureRefusals::Picture &picture, QIODevice &file, QSize side)
{
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(int(pictures::kDecodeMemoryMiB));
    if (!isMeasuredFormat(reader.format())) {
        qCDebug(lcThumbnails) << "not decoding" << picture.path << "of format" << reader.format();
        return {};
    }
    // Qt's WebP reader takes in the whole file to tell its size.
    if (reader.format() == "webp" && file.size() > kMaxWebpFileBytes) {
        refuseAbove(picture, std::nullopt);
        return {};
    }
    QSize full = reader.size();
    if (!full.isValid()) {
        qCDebug(lcThumbnails) << "no picture in" << picture.path << reader.errorString();
        return {};
    }
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    if (turned)
        full.transpose();
    const QSize scaled = full.scaled(side, Qt::KeepAspectRatioByExpanding);
    const bool fitsAlready = full.width() <= side.width() || full.height() <= side.height();
    const QSize readSize = fitsAlready ? full : scaled;
    const std::optional<qint64> bytes = qtDecodeBytes(reader, picture.path, turned ? full.transposed() : full,
                                                      turned ? readSize.transposed() : readSize);
    if (refuseAbove(picture, bytes))
        return {};
    if (!fitsAlready)
        reader.setScaledSize(turned ? scaled.transposed() : scaled);
    QSemaphoreReleaser reserved(_decodeBudget, reserveDecodeMemory(*bytes));
    const QImage image = reader.read();
    if (image.isNull()) {
        qCDebug(lcThumbnails) << "cannot decode" << picture.path << reader.errorString();
        return {};
    }
    return coverSquare(image, side);
}

QImage ThumbnailProvider::decodeHeif(const PictureRefusals::Picture &picture, QSize side)
{
    if (picture.bytes > kMaxHeifFileBytes) {
        refuseAbove(picture, std::nullopt);
        return {};
    }
    const std::unique_ptr<pictures::HeifPicture> heif = pictures::HeifPicture::open(picture.path);
    if (!heif)
        return {};
    // The HEVC decoder allocates what the coded pictures declare, which a file's own
    // size property may understate: the largest of them counts, and a file whose coded
    // sizes cannot be read here is not decoded.
    QFile file(picture.path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QSize> sizes = pictures::hevcCodedSizes(file);
    const bool measured =
        !sizes.isEmpty() && std::all_of(sizes.cbegin(), sizes.cend(), [](QSize size) { return size.isValid(); });
    sizes.append(heif->declaredSize());
    const QSize largest = *std::max_element(sizes.cbegin(), sizes.cend(), [](QSize a, QSize b) {
        return qint64(a.width()) * a.height() < qint64(b.width()) * b.height();
    });
    std::optional<qint64> bytes =
        measured ? pictures::pixelBytes(largest, pictures::HeifPicture::kDecodeBytesPerPixel) : std::nullopt;
    if (bytes)
        *bytes += picture.bytes;
    if (refuseAbove(picture, bytes))
        return {};
    QSemaphoreReleaser reserved(_decodeBudget, reserveDecodeMemory(*bytes));
    return heif->decode([side](const QImage &image) { return coverSquare(image, side); });
}

} // namespace ferlox
