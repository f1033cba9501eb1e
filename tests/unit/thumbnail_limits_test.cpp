// Pictures from outside are measured before they are decoded: pictures declaring huge
// sizes (decompression bombs) are refused and remembered as refused, also across starts,
// and a picture whose decode ended the program is not decoded again.
#include "features/transfer/hevc_sizes.h"
#include "features/transfer/picture_cost.h"
#include "features/transfer/picture_refusals.h"
#include "features/transfer/thumbnail_provider.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>

using namespace ferlox;

namespace {

constexpr QSize kThumb(96, 96);

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray le16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray le24(quint32 value)
{
    return QByteArray(1, char(value & 0xFF)) + char((value >> 8) & 0xFF) + char((value >> 16) & 0xFF);
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
}

// A PNG that declares its size and holds no picture data (an empty compressed stream).
QByteArray pngHeader(quint32 width, quint32 height)
{
    const QByteArray header = be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header)
           + pngChunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + pngChunk("IEND", {});
}

QByteArray gifHeader(quint16 width, quint16 height)
{
    return QByteArray("GIF89a") + le16(width) + le16(height) + QByteArray("\x00\x00\x00", 3) + char(0x2C) + le16(0)
           + le16(0) + le16(width) + le16(height) + QByteArray("\x00\x02\x00\x3B", 4);
}

// An extended WebP whose canvas is declared, with no picture data.
QByteArray webpHeader(quint32 width, quint32 height)
{
    const QByteArray vp8x = QByteArray("VP8X") + QByteArray("\x0A\x00\x00\x00", 4) + QByteArray(4, '\0')
                            + le24(width - 1) + le24(height - 1);
    QByteArray riff = QByteArray("WEBP") + vp8x;
    QByteArray size(4, '\0');
    qToLittleEndian(quint32(riff.size()), size.data());
    return QByteArray("RIFF") + size + riff;
}

QImage pattern(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x3c, 0x8d, 0xbc));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width() / 2, size.height() / 2), Qt::yellow);
    return image;
}

QByteArray jpeg(bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(50);
    EXPECT_TRUE(writer.write(pattern({64, 48})));
    return bytes;
}

// The JPEG with its frame header declaring another size (and, when `fullChroma`, every
// component at full resolution), cut off `keep` bytes after the first scan begins.
QByteArray jpegDeclaring(QByteArray bytes, quint16 width, quint16 height, bool fullChroma, int keep = 64)
{
    for (int at = 2; at + 4 < bytes.size();) {
        const quint8 marker = quint8(bytes.at(at + 1));
        const int length = (quint8(bytes.at(at + 2)) << 8) | quint8(bytes.at(at + 3));
        if (marker == 0xC0 || marker == 0xC2) {
            qToBigEndian(height, bytes.data() + at + 5);
            qToBigEndian(width, bytes.data() + at + 7);
            const int components = quint8(bytes.at(at + 9));
            for (int c = 0; fullChroma && c < components; ++c)
                bytes[at + 11 + 3 * c] = char(0x11);
        }
        if (marker == 0xDA)
            return bytes.left(at + 2 + length + keep);
        at += 2 + length;
    }
    ADD_FAILURE() << "no scan in the JPEG";
    return bytes;
}

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(FERLOX_TEST_FIXTURES "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// The HEIF fixture with every image-size property declaring another size.
QByteArray heifDeclaring(QByteArray bytes, quint32 width, quint32 height)
{
    for (qsizetype at = bytes.indexOf("ispe"); at >= 0; at = bytes.indexOf("ispe", at + 4)) {
        qToBigEndian(width, bytes.data() + at + 8);
        qToBigEndian(height, bytes.data() + at + 12);
    }
    return bytes;
}

QByteArray encoded(QSize size, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(pattern(size).save(&buffer, format)) << format;
    return bytes;
}

// The HEIF file with its "meta" box moved behind the others (offsets into the data are
// left as they were).
QByteArray metaLast(const QByteArray &bytes)
{
    QByteArray meta;
    QByteArray rest;
    for (qsizetype at = 0; at + 8 <= bytes.size();) {
        const quint32 size = qFromBigEndian<quint32>(bytes.constData() + at);
        (bytes.mid(at + 4, 4) == "meta" ? meta : rest) += bytes.mid(at, size);
        at += size;
    }
    return rest + meta;
}

QByteArray png(QSize size)
{
    return encoded(size, "PNG");
}

QString write(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
}


// What `read` makes of a device holding `bytes`.
template <typename Read>
auto readFrom(const QByteArray &bytes, Read read)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return read(buffer);
}

struct PictureCase {
    const char *name;
    const char *fileName;
    std::function<QByteArray()> bytes;
    bool decodes;
    // Remembered as refused (too large), not merely left undecoded.
    bool refused = !decodes;
};

} // namespace

TEST(ThumbnailLimits, SmallPicturesDecodeAndDeclaredHugeOnesAreRefusedUndecoded)
{
    const std::vector<PictureCase> cases = {
        {"small PNG", "small.png", [] { return png({320, 200}); }, true},
        {"small baseline JPEG", "small.jpg", [] { return jpeg(false); }, true},
        {"small progressive JPEG", "progressive.jpg", [] { return jpeg(true); }, true},
        {"small HEIC", "IMG_0001.HEIC", [] { return fixture("small.heic"); }, true},
        {"small WebP", "small.webp", [] { return encoded({200, 120}, "WEBP"); }, true},
        {"small GIF", "small.gif", [] { return fixture("small.gif"); }, true},
        {"PNG declaring 40000 x 40000", "huge.png", [] { return pngHeader(40000, 40000); }, false},
        {"PNG declaring 10000 x 5000", "wide.png", [] { return pngHeader(10000, 5000); }, false},
        {"GIF declaring 40000 x 40000", "huge.gif", [] { return gifHeader(40000, 40000); }, false},
        {"WebP declaring 16384 x 16384", "huge.webp", [] { return webpHeader(16384, 16384); }, false},
        {"WebP of 64 MiB (Qt's reader takes in the whole file)", "long.webp",
         [] { return webpHeader(64, 64) + QByteArray(64 * 1024 * 1024, '\0'); }, false},
        {"BMP, a format not measured", "bitmap.png", [] { return encoded({16, 16}, "BMP"); }, false, false},
        {"baseline JPEG declaring 40000 x 40000", "huge.jpg",
         [] { return jpegDeclaring(jpeg(false), 40000, 40000, false); }, false},
        {"progressive JPEG declaring 40000 x 40000, headers only", "photo.jpg",
         [] { return jpegDeclaring(jpeg(true), 40000, 40000, false, 0); }, false},
        // 35 megapixels pass the pixel bound, but a progressive decoder keeps 210 MB of
        // coefficients for three full-resolution components.
        {"progressive JPEG of 7000 x 5000, full chroma", "coefficients.jpg",
         [] { return jpegDeclaring(jpeg(true), 7000, 5000, true); }, false},
        {"HEIC declaring 30000 x 30000", "huge.heic", [] { return heifDeclaring(fixture("small.heic"), 30000, 30000); },
         false},
        // Its size property says 64 x 48; its coded picture, which the decoder allocates
        // for, is 7000 x 6000.
        {"HEIC coded at 7000 x 6000 declaring 64 x 48", "lying.heic",
         [] { return heifDeclaring(fixture("coded-7000x6000.heic"), 64, 48); }, false},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ThumbnailProvider provider(dir.filePath(QStringLiteral("state")));
    for (const PictureCase &c : cases) {
        const QString path = write(dir, QLatin1String(c.fileName), c.bytes());
        const QImage thumb = provider.thumbnail(path, kThumb);
        EXPECT_EQ(!thumb.isNull(), c.decodes) << c.name;
        EXPECT_EQ(provider.isRefused(path), !c.decodes && c.refused) << c.name;
        if (c.decodes)
            EXPECT_EQ(thumb.width(), thumb.height()) << c.name << ": a square of the picture";
    }
}

TEST(ThumbnailLimits, HeicPreviewShowsThePicture)
{
    QTemporaryDir dir;
    ThumbnailProvider provider(dir.filePath(QStringLiteral("state")));
    const QString path = write(dir, QStringLiteral("photo.heic"), fixture("small.heic"));
    const QImage thumb = provider.thumbnail(path, QSize(32, 32));
    ASSERT_EQ(thumb.size(), QSize(32, 32));
    // The fixture is a gradient: red grows to the right, green downwards.
    EXPECT_LT(thumb.pixelColor(2, 2).red(), thumb.pixelColor(29, 2).red());
    EXPECT_LT(thumb.pixelColor(2, 2).green(), thumb.pixelColor(2, 29).green());
}

TEST(ThumbnailLimits, JpegFrameScanTellsBufferedDecodesAndItsCoefficients)
{
    const auto frameOf = [](const QByteArray &bytes) { return readFrom(bytes, &pictures::readJpegFrame); };
    const auto baseline = frameOf(jpegDeclaring(jpeg(false), 8000, 4000, false));
    ASSERT_TRUE(baseline);
    EXPECT_EQ(baseline->size, QSize(8000, 4000));
    EXPECT_EQ(baseline->components, 3);
    EXPECT_FALSE(baseline->buffered);
    const auto progressive = frameOf(jpegDeclaring(jpeg(true), 8000, 4000, false));
    ASSERT_TRUE(progressive);
    EXPECT_TRUE(progressive->buffered);
    // 4:2:0: the full-resolution luma and two quarter-size chroma planes, 2 bytes each.
    EXPECT_EQ(progressive->coefficientBytes, 8000LL * 4000 * 3 / 2 * 2);
    const auto fullChroma = frameOf(jpegDeclaring(jpeg(true), 8000, 4000, true));
    ASSERT_TRUE(fullChroma);
    EXPECT_EQ(fullChroma->coefficientBytes, 8000LL * 4000 * 3 * 2);

    EXPECT_FALSE(frameOf(QByteArray("\xFF\xD8\xFF\xE1\x00\x02", 6))) << "breaks off before its frame";
    QByteArray endless("\xFF\xD8", 2);
    for (int i = 0; i < 2000; ++i)
        endless += QByteArray("\xFF\xFE\x00\x02", 4);
    EXPECT_FALSE(frameOf(endless + jpeg(false).mid(2))) << "frame header beyond the markers scanned";
    EXPECT_FALSE(frameOf(png({8, 8})));
}

TEST(ThumbnailLimits, HevcCodedSizesAreReadFromTheMetadata)
{
    const auto sizesOf = [](const QByteArray &bytes) { return readFrom(bytes, &pictures::hevcCodedSizes); };
    // Coded sizes are whole coding blocks; the picture is cropped from them.
    EXPECT_EQ(sizesOf(fixture("small.heic")), QList<QSize>{QSize(64, 64)});
    EXPECT_EQ(sizesOf(heifDeclaring(fixture("coded-7000x6000.heic"), 64, 48)), QList<QSize>{QSize(7008, 6000)});
    EXPECT_EQ(sizesOf(metaLast(fixture("small.heic"))), QList<QSize>{QSize(64, 64)}) << "found behind the picture data";
    EXPECT_TRUE(sizesOf(fixture("small.heic").left(200)).isEmpty()) << "cut off inside its metadata";
    EXPECT_FALSE(pictures::hevcSpsSize(QByteArray("\x42\x01\x01", 3)).isValid()) << "an SPS cut short";
}

TEST(ThumbnailLimits, RefusalsAreRememberedAcrossStartsUntilTheFileChanges)
{
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state"));
    const QString bomb = write(dir, QStringLiteral("photo.jpg"), jpegDeclaring(jpeg(true), 40000, 40000, false));
    {
        ThumbnailProvider first(state);
        EXPECT_TRUE(first.thumbnail(bomb, kThumb).isNull());
    }
    ThumbnailProvider next(state);
    EXPECT_TRUE(next.isRefused(bomb)) << "read from the memo at start";
    EXPECT_TRUE(next.thumbnail(bomb, kThumb).isNull());

    // A new file under the same name is another picture.
    QFile::remove(bomb);
    write(dir, QStringLiteral("photo.jpg"), png({64, 64}));
    QFile(bomb).setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime);
    EXPECT_FALSE(next.isRefused(bomb));
    EXPECT_FALSE(next.thumbnail(bomb, kThumb).isNull());
}

TEST(ThumbnailLimits, TheMemoKeepsTheNewestRefusals)
{
    QTemporaryDir dir;
    {
        PictureRefusals refusals(dir.path());
        for (int i = 0; i < PictureRefusals::kMaxEntries + 50; ++i)
            refusals.refuse({QStringLiteral("/r/%1.jpg").arg(i), 100, 1000});
    }
    PictureRefusals again(dir.path());
    EXPECT_FALSE(again.isRefused({QStringLiteral("/r/0.jpg"), 100, 1000}));
    EXPECT_FALSE(again.isRefused({QStringLiteral("/r/49.jpg"), 100, 1000}));
    EXPECT_TRUE(again.isRefused({QStringLiteral("/r/50.jpg"), 100, 1000}));
    EXPECT_TRUE(again.isRefused({QStringLiteral("/r/249.jpg"), 100, 1000}));
    EXPECT_FALSE(again.isRefused({QStringLiteral("/r/249.jpg"), 101, 1000})) << "another size is another file";

    write(dir, QStringLiteral("refused_pictures.json"), "{not json");
    PictureRefusals unreadable(dir.path());
    EXPECT_FALSE(unreadable.isRefused({QStringLiteral("/r/249.jpg"), 100, 1000}));
}

TEST(ThumbnailLimitsDeathTest, APictureWhoseDecodeEndedTheProgramIsRefusedAtTheNextStart)
{
    // The child must see this test's folders: forked, not started afresh.
    GTEST_FLAG_SET(death_test_style, "fast");
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state"));
    const QString picture = write(dir, QStringLiteral("killer.png"), png({64, 64}));
    const QFileInfo file(picture);
    const PictureRefusals::Picture key{file.absoluteFilePath(), file.size(), file.lastModified().toMSecsSinceEpoch()};
    EXPECT_DEATH(
        {
            PictureRefusals refusals(state);
            PictureRefusals::Decoding decoding(refusals, key);
            std::abort(); // as a decoder that takes the process down
        },
        "");
    ThumbnailProvider next(state);
    EXPECT_TRUE(next.isRefused(picture));
    EXPECT_TRUE(next.thumbnail(picture, kThumb).isNull());
    EXPECT_FALSE(QFile::exists(state + QStringLiteral("/pictures_being_decoded.json"))) << "taken into the memo";

    // A decode that ends normally leaves no mark.
    const QString other = write(dir, QStringLiteral("fine.png"), png({64, 64}));
    EXPECT_FALSE(next.thumbnail(other, kThumb).isNull());
    EXPECT_FALSE(QFile::exists(state + QStringLiteral("/pictures_being_decoded.json")));
    EXPECT_FALSE(ThumbnailProvider(state).isRefused(other));
}

namespace {

// The process's peak resident memory in KiB since it started or since resetPeakMemory.
qint64 peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// The window's memory may grow by this much for any picture it previews.
constexpr qint64 kWindowGrowthKiB = 200 * 1024;

} // namespace

// Runs in a process of its own (see CMakeLists.txt): the peak is the process's.
TEST(PictureMemory, PreviewsOfBombsStayWithinTheWindowsMemoryBound)
{
    if (!resetPeakMemory() || peakMemoryKiB() < 0)
        GTEST_SKIP() << "this kernel does not report or reset the peak memory";
    QTemporaryDir dir;
    ThumbnailProvider provider(dir.filePath(QStringLiteral("state")));
    // Just within the bounds, so they are really decoded: 36 megapixels whose data breaks
    // off after the headers (the progressive decoder still keeps every coefficient), and a
    // whole PNG of 36 megapixels.
    const QStringList pictures = {
        write(dir, QStringLiteral("photo.jpg"), jpegDeclaring(jpeg(true), 40000, 40000, false, 0)),
        write(dir, QStringLiteral("a.jpg"), jpegDeclaring(jpeg(true), 6000, 6000, false)),
        write(dir, QStringLiteral("b.jpg"), jpegDeclaring(jpeg(true), 6000, 6000, false)),
        write(dir, QStringLiteral("c.png"), pngHeader(6000, 6000)),
        write(dir, QStringLiteral("d.png"), encoded({6000, 6000}, "PNG")),
    };
    resetPeakMemory();
    const qint64 before = peakMemoryKiB();
    // All at once, as a history sheet full of them asks.
    std::vector<std::unique_ptr<QQuickImageResponse>> responses;
    for (const QString &path : pictures)
        responses.emplace_back(provider.requestImageResponse(QString::fromUtf8(QUrl::toPercentEncoding(path)), kThumb));
    provider.waitForPendingDecodes();
    const qint64 growth = peakMemoryKiB() - before;
    std::printf("peak memory growth previewing %lld pictures: %lld KiB\n", qlonglong(pictures.size()), qlonglong(growth));
    EXPECT_LT(growth, kWindowGrowthKiB);
    EXPECT_TRUE(provider.isRefused(pictures.at(0)));
    EXPECT_FALSE(provider.isRefused(pictures.at(1))) << "decoded, within the bounds";
    EXPECT_FALSE(provider.thumbnail(pictures.at(4), kThumb).isNull()) << "the whole PNG decoded";
}
