// Thumbnails of camera-sized photos: the provider's scaled decode (which first measures the
// picture and marks it as being decoded) against decoding the whole picture and scaling it
// afterwards, side by side in one run. Prints the time per picture and the pixels each way
// holds at once, and how long refusing a progressive JPEG that declares 40000 x 40000 takes.
#include "features/transfer/thumbnail_provider.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

constexpr int kPictures = 24;
constexpr QSize kPhotoSize(4032, 3024); // a 12-megapixel phone photo
constexpr QSize kThumbSize(96, 96);

QStringList writePhotos(const QTemporaryDir &dir)
{
    QStringList paths;
    QImage photo(kPhotoSize, QImage::Format_RGB32);
    for (int i = 0; i < kPictures; ++i) {
        QPainter painter(&photo);
        // Covers what the previous round left in the shared image. Steps of 37 degrees give each
        // picture its own hue: picture 10 gets 370 % 360 = 10.
        painter.fillRect(photo.rect(), QColor::fromHsv((i * 37) % 360, 160, 200));
        painter.setPen(Qt::white);
        // Draws 48 lines whose slope grows with the picture number: level for picture 0, falling
        // 184 pixels for picture 23.
        for (int y = 0; y < kPhotoSize.height(); y += 64)
            painter.drawLine(0, y, kPhotoSize.width(), y + i * 8);
        // Painting has to end before save reads the image.
        painter.end();
        const QString path = dir.filePath(QStringLiteral("photo-%1.jpg").arg(i));
        photo.save(path, "JPEG", 90);
        paths.append(path);
    }
    return paths;
}

// A small progressive JPEG whose frame header declares 40000 x 40000 pixels.
QString writeBomb(const QTemporaryDir &dir)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // A progressive JPEG starts its frame with marker 0xC2, the one the loop below looks for.
    writer.setProgressiveScanWrite(true);
    QImage small(64, 48, QImage::Format_RGB32);
    small.fill(Qt::gray);
    writer.write(small);
    // Walks the JPEG segments, starting behind the two-byte start marker. The big-endian length at
    // offset 2 counts itself but not the marker, hence the extra 2: a segment at 2 with length 16
    // puts the next at 20. The quint8 casts keep bytes from 0x80 up from being sign-extended, and
    // the bound keeps the bytes patched below inside the array.
    for (int at = 2; at + 9 < bytes.size(); at += 2 + ((quint8(bytes.at(at + 2)) << 8) | quint8(bytes.at(at + 3)))) {
        if (quint8(bytes.at(at + 1)) == 0xC2) {
            // Height is at offset 5 and width at offset 7, after marker, length and sample
            // precision. Both are 16-bit big-endian, so 40000 fits. The picture data still holds
            // 64 x 48 pixels.
            qToBigEndian(quint16(40000), bytes.data() + at + 5);
            qToBigEndian(quint16(40000), bytes.data() + at + 7);
            break;
        }
    }
    const QString path = dir.filePath(QStringLiteral("bomb.jpg"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    const QStringList photos = writePhotos(dir);

    QElapsedTimer timer;
    timer.start();
    qint64 fullPixels = 0;
    for (const QString &path : photos) {
        const QImage full(path);
        // The largest single picture counts, not the sum, because each is released before the next
        // loads: 4032 * 3024 = 12,192,768 pixels.
        fullPixels = std::max<qint64>(fullPixels, qint64(full.width()) * full.height());
        // Expanding covers the whole 96 x 96 box, so a 4:3 photo becomes 128 x 96.
        const QImage thumb = full.scaled(kThumbSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        Q_UNUSED(thumb);
    }
    const double fullMs = double(timer.nsecsElapsed()) / 1e6 / kPictures;

    // The state folder lies in this run's new temporary directory, so nothing remembered by an
    // earlier run affects the timings.
    ferlox::ThumbnailProvider provider(dir.filePath(QStringLiteral("state")));
    timer.restart();
    qint64 scaledPixels = 0;
    for (const QString &path : photos) {
        const QImage thumb = provider.thumbnail(path, kThumbSize);
        // Counts the pixels of the returned image, not what the decoder used on the way.
        scaledPixels = std::max<qint64>(scaledPixels, qint64(thumb.width()) * thumb.height());
    }
    const double scaledMs = double(timer.nsecsElapsed()) / 1e6 / kPictures;

    timer.restart();
    // The same provider gets the same paths and size again, so this pass times repeated requests.
    for (const QString &path : photos)
        provider.thumbnail(path, kThumbSize);
    const double cachedMs = double(timer.nsecsElapsed()) / 1e6 / kPictures;

    // Written before the clock restarts, so building the file is not part of the refusal time.
    const QString bomb = writeBomb(dir);
    timer.restart();
    // The order matters: thumbnail has to handle the file before isRefused can report on it, and a
    // returned image already settles the answer as not refused.
    const bool bombRefused = provider.thumbnail(bomb, kThumbSize).isNull() && provider.isRefused(bomb);
    const double bombMs = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    // Only the time of this second request matters, so its result is dropped.
    provider.thumbnail(bomb, kThumbSize);
    const double rememberedMs = double(timer.nsecsElapsed()) / 1e6;

    out << kPictures << " JPEG photos of " << kPhotoSize.width() << "x" << kPhotoSize.height() << " to "
        << kThumbSize.width() << "x" << kThumbSize.height() << "\n";
    out << "decode whole, then scale: " << QString::number(fullMs, 'f', 1) << " ms per picture, "
        << fullPixels << " pixels held\n";
    out << "thumbnail provider:       " << QString::number(scaledMs, 'f', 1) << " ms per picture, "
        << scaledPixels << " pixels kept (decoder's scaled read)\n";
    out << "thumbnail provider, cached: " << QString::number(cachedMs, 'f', 3) << " ms per picture\n";
    out << "progressive JPEG declaring 40000x40000: " << (bombRefused ? "refused" : "NOT refused") << " in "
        << QString::number(bombMs, 'f', 2) << " ms, then " << QString::number(rememberedMs, 'f', 3)
        << " ms (remembered)" << Qt::endl;
    return 0;
}
