#include "features/transfer/thumbnail_provider.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QQmlEngine>
#include <QRunnable>
#include <QUrl>
#include <algorithm>

Q_LOGGING_CATEGORY(lcThumbnails, "ferlox.thumbnails")

namespace ferlox {

namespace {

// Decoding pictures is slow and mostly waits on the disk: two threads keep the window's
// own work and the transfers free on a small machine.
constexpr int kDecodeThreads = 2;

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

// Reads the picture scaled so it covers `side`, cropped to `side` around its centre.
QImage decodeCovering(const QString &path, QSize side)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize full = reader.size();
    if (!full.isValid()) {
        qCDebug(lcThumbnails) << "no picture in" << path << reader.errorString();
        return {};
    }
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        full.transpose();
    const QSize scaled = full.scaled(side, Qt::KeepAspectRatioByExpanding);
    const bool fitsAlready = full.width() <= side.width() || full.height() <= side.height();
    if (!fitsAlready)
        reader.setScaledSize(reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)
                                 ? scaled.transposed()
                                 : scaled);
    QImage image = reader.read();
    if (image.isNull()) {
        qCDebug(lcThumbnails) << "cannot decode" << path << reader.errorString();
        return {};
    }
    // A picture smaller than the square gives the largest piece of the square's shape.
    const double fit = std::min({1.0, double(image.width()) / side.width(), double(image.height()) / side.height()});
    const QSize target(std::max(1, int(side.width() * fit)), std::max(1, int(side.height() * fit)));
    const QRect crop((image.width() - target.width()) / 2, (image.height() - target.height()) / 2,
                     target.width(), target.height());
    return image.copy(crop);
}

class ThumbnailResponse : public QQuickImageResponse, public QRunnable {
public:
    ThumbnailResponse(ThumbnailProvider &provider, QString path, QSize side)
        : m_provider(provider), m_path(std::move(path)), m_side(side)
    {
        setAutoDelete(false);
    }

    void run() override
    {
        m_image = m_provider.thumbnail(m_path, m_side);
        Q_EMIT finished();
    }

    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }

    QString errorString() const override
    {
        return m_image.isNull() ? QStringLiteral("cannot decode %1").arg(m_path) : QString();
    }

private:
    ThumbnailProvider &m_provider;
    QString m_path;
    QSize m_side;
    QImage m_image;
};

} // namespace

ThumbnailProvider::ThumbnailProvider() : m_cache(kCacheBytes)
{
    m_pool.setMaxThreadCount(kDecodeThreads);
}

ThumbnailProvider::~ThumbnailProvider()
{
    waitForPendingDecodes();
}

void ThumbnailProvider::waitForPendingDecodes()
{
    m_pool.waitForDone();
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
    m_pool.start(response);
    return response;
}

QImage ThumbnailProvider::thumbnail(const QString &path, QSize side)
{
    side = boundedSide(side);
    const QFileInfo file(path);
    if (!file.isFile())
        return {};
    const QString key = cacheKey(file, side);
    {
        QMutexLocker lock(&m_cacheMutex);
        if (const QImage *cached = m_cache.object(key))
            return *cached;
    }
    QImage image = decodeCovering(path, side);
    if (image.isNull())
        return {};
    QMutexLocker lock(&m_cacheMutex);
    m_cache.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
    return image;
}

} // namespace ferlox
