#pragma once

#include <QByteArray>
#include <QSize>
#include <QtGlobal>
#include <optional>

class QIODevice;

namespace ferlox::pictures {

// A picture from outside is measured before it is decoded and refused above these bounds.
// Larger than any phone camera's photo; decoding one at full size holds 160 MB.
inline constexpr qint64 kMaxPixels = 40'000'000;
// What all decodes running at once may hold (whole pictures, a JPEG decoder's coefficient
// buffer); with the thumbnail cache it keeps the window within 200 MiB of its usual size.
inline constexpr qint64 kDecodeMemoryMiB = 176;
inline constexpr qint64 kDecodeMemoryBytes = kDecodeMemoryMiB * 1024 * 1024;

// What a JPEG's frame header tells before any picture data is decoded.
struct JpegFrame {
    QSize size;
    int components = 0;
    // The decoder keeps every DCT coefficient of the picture (progressive, or a first scan
    // that holds fewer components than the frame): coefficientBytes at once.
    bool buffered = false;
    qint64 coefficientBytes = 0;
};

// Reads the JPEG markers from the device's start up to the first scan (a bounded number of
// bytes and markers, skipping segments by their length). Nothing when the data is no JPEG,
// breaks off, or keeps its frame header beyond the bound.
std::optional<JpegFrame> readJpegFrame(QIODevice &device);

// The factor Qt's JPEG reader divides both sides by when asked for `scaled` out of `full`
// (1, 2, 4 or 8): the decoder then never produces the full picture.
int jpegScaleDenominator(QSize full, QSize scaled);

// Bytes a decode of a picture of `pixels` holds at most, at `bytesPerPixel` each, or
// nothing when the picture is above kMaxPixels.
std::optional<qint64> pixelBytes(QSize size, int bytesPerPixel);

} // namespace ferlox::pictures
