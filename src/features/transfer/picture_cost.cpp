#include "features/transfer/picture_cost.h"

#include <QIODevice>
#include <algorithm>

namespace ferlox::pictures {

namespace {

// The frame header of a real JPEG follows its metadata segments (EXIF, ICC profile, XMP),
// which stay well within this many bytes and markers; a JPEG that keeps its frame header
// further back is not measured, hence refused.
constexpr qint64 kJpegScanBytes = 1024 * 1024;
constexpr int kJpegScanMarkers = 256;

constexpr quint8 kMarkerSoi = 0xD8;
constexpr quint8 kMarkerEoi = 0xD9;
constexpr quint8 kMarkerSos = 0xDA;

// SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
bool isFrameHeader(quint8 marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// SOF2, SOF6, SOF10, SOF14: the progressive frames.
bool isProgressive(quint8 marker)
{
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// Markers that stand alone, without a length: TEM and RST0..RST7.
bool hasNoLength(quint8 marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

qint64 roundUp(qint64 value, qint64 step) { return (value + step - 1) / step * step; }

std::optional<quint8> readByte(QIODevice &device)
{
    char c = 0;
    if (!device.getChar(&c))
        return std::nullopt;
    return quint8(c);
}

std::optional<int> readWord(QIODevice &device)
{
    const auto high = readByte(device);
    const auto low = readByte(device);
    if (!high || !low)
        return std::nullopt;
    return (*high << 8) | *low;
}

// The next marker's code, skipping fill bytes; nothing at the end of the data.
std::optional<quint8> readMarker(QIODevice &device)
{
    auto byte = readByte(device);
    if (!byte || *byte != 0xFF)
        return std::nullopt;
    while (byte && *byte == 0xFF)
        byte = readByte(device);
    return byte;
}

// The coefficient buffer libjpeg keeps for a buffered decode: per component, its blocks of
// 8 × 8 coefficients of 2 bytes, rounded up to whole sampling units as the decoder does.
std::optional<JpegFrame> readFrame(const QByteArray &segment, bool progressive)
{
    if (segment.size() < 6)
        return std::nullopt;
    const auto at = [&](int i) { return quint8(segment.at(i)); };
    JpegFrame frame;
    frame.size = QSize((at(3) << 8) | at(4), (at(1) << 8) | at(2));
    frame.components = at(5);
    frame.buffered = progressive;
    if (frame.size.isEmpty() || frame.components == 0 || segment.size() < 6 + 3 * frame.components)
        return std::nullopt;
    int maxH = 1;
    int maxV = 1;
    for (int c = 0; c < frame.components; ++c) {
        const int h = at(7 + 3 * c) >> 4;
        const int v = at(7 + 3 * c) & 0x0F;
        if (h < 1 || h > 4 || v < 1 || v > 4)
            return std::nullopt;
        maxH = std::max(maxH, h);
        maxV = std::max(maxV, v);
    }
    for (int c = 0; c < frame.components; ++c) {
        const int h = at(7 + 3 * c) >> 4;
        const int v = at(7 + 3 * c) & 0x0F;
        const qint64 columns = roundUp((qint64(frame.size.width()) * h + maxH * 8 - 1) / (maxH * 8), h);
        const qint64 rows = roundUp((qint64(frame.size.height()) * v + maxV * 8 - 1) / (maxV * 8), v);
        frame.coefficientBytes += columns * rows * 64 * 2;
    }
    return frame;
}

} // namespace

std::optional<JpegFrame> readJpegFrame(QIODevice &device)
{
    if (!device.seek(0) || readMarker(device) != kMarkerSoi)
        return std::nullopt;
    std::optional<JpegFrame> frame;
    for (int markers = 0; markers < kJpegScanMarkers && device.pos() < kJpegScanBytes; ++markers) {
        const auto marker = readMarker(device);
        if (!marker || *marker == kMarkerEoi || *marker == kMarkerSoi)
            return std::nullopt;
        if (hasNoLength(*marker))
            continue;
        const auto length = readWord(device);
        if (!length || *length < 2)
            return std::nullopt;
        if (*marker == kMarkerSos) {
            const auto scanComponents = readByte(device);
            if (!frame || !scanComponents)
                return std::nullopt;
            // A first scan with only some of the components makes the decoder keep them all.
            frame->buffered = frame->buffered || *scanComponents < frame->components;
            return frame;
        }
        if (isFrameHeader(*marker)) {
            if (frame)
                return std::nullopt;
            frame = readFrame(device.read(*length - 2), isProgressive(*marker));
            if (!frame)
                return std::nullopt;
            continue;
        }
        if (!device.seek(device.pos() + *length - 2))
            return std::nullopt;
    }
    return std::nullopt;
}

int jpegScaleDenominator(QSize full, QSize scaled)
{
    if (scaled.isEmpty())
        return 1;
    const int ratio = std::min(full.width() / scaled.width(), full.height() / scaled.height());
    if (ratio < 2)
        return 1;
    if (ratio < 4)
        return 2;
    if (ratio < 8)
        return 4;
    return 8;
}

std::optional<qint64> pixelBytes(QSize size, int bytesPerPixel)
{
    const qint64 pixels = qint64(size.width()) * size.height();
    if (size.isEmpty() || pixels > kMaxPixels)
        return std::nullopt;
    return pixels * bytesPerPixel;
}

} // namespace ferlox::pictures
