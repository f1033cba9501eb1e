#include "features/transfer/hevc_sizes.h"

#include <QIODevice>
#include <QtEndian>
#include <functional>

namespace ferlox::pictures {

namespace {

// A phone's HEIC keeps its "meta" box (item and property tables) within the first
// kilobytes; a larger one is not read.
constexpr qint64 kMaxMetaBytes = 1024 * 1024;
// Top-level boxes looked at before "meta" ("ftyp" and perhaps a few others).
constexpr int kMaxTopLevelBoxes = 16;
// Boxes nested this deep are not followed (meta > iprp > ipco > hvcC is three).
constexpr int kMaxDepth = 4;
constexpr int kNalSps = 33;

quint32 be32At(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

// Calls `visit(type, body)` for each box in `bytes` (a box list), stopping at the first
// that does not fit.
void forEachBox(const QByteArray &bytes, const std::function<void(const QByteArray &, const QByteArray &)> &visit)
{
    for (qsizetype at = 0; at + 8 <= bytes.size();) {
        const quint32 size = be32At(bytes, at);
        if (size < 8 || size > quint64(bytes.size() - at))
            return;
        visit(bytes.mid(at + 4, 4), bytes.mid(at + 8, size - 8));
        at += size;
    }
}

// Exp-Golomb and fixed-width reads over an RBSP (emulation prevention removed).
class BitReader {
public:
    explicit BitReader(QByteArray bytes) : _bytes(std::move(bytes)) {}

    bool ok() const { return _ok; }

    quint32 bits(int count)
    {
        quint32 value = 0;
        for (int i = 0; i < count; ++i) {
            if (_bit >= _bytes.size() * 8) {
                _ok = false;
                return 0;
            }
            value = (value << 1) | ((quint8(_bytes.at(_bit / 8)) >> (7 - _bit % 8)) & 1);
            ++_bit;
        }
        return value;
    }

    void skip(int count)
    {
        _bit += count;
        _ok = _ok && _bit <= _bytes.size() * 8;
    }

    quint32 unsignedGolomb()
    {
        int zeros = 0;
        while (_ok && bits(1) == 0) {
            // Larger than any side a decoder accepts.
            if (++zeros > 24) {
                _ok = false;
                return 0;
            }
        }
        return (1u << zeros) - 1 + bits(zeros);
    }

private:
    QByteArray _bytes;
    qsizetype _bit = 0;
    bool _ok = true;
};

QByteArray withoutEmulationPrevention(const QByteArray &nal)
{
    QByteArray rbsp;
    rbsp.reserve(nal.size());
    int zeros = 0;
    for (const char c : nal) {
        if (zeros >= 2 && c == 3) {
            zeros = 0;
            continue;
        }
        zeros = c == 0 ? zeros + 1 : 0;
        rbsp.append(c);
    }
    return rbsp;
}

// The SPS units of an HEVCDecoderConfigurationRecord.
QList<QByteArray> spsUnits(const QByteArray &record)
{
    QList<QByteArray> units;
    constexpr qsizetype kHeaderBytes = 22;
    if (record.size() < kHeaderBytes + 1)
        return units;
    qsizetype at = kHeaderBytes + 1;
    const int arrays = quint8(record.at(kHeaderBytes));
    for (int a = 0; a < arrays && at + 3 <= record.size(); ++a) {
        const int type = quint8(record.at(at)) & 0x3F;
        const int count = qFromBigEndian<quint16>(record.constData() + at + 1);
        at += 3;
        for (int n = 0; n < count && at + 2 <= record.size(); ++n) {
            const int length = qFromBigEndian<quint16>(record.constData() + at);
            at += 2;
            if (at + length > record.size())
                return units;
            if (type == kNalSps)
                units.append(record.mid(at, length));
            at += length;
        }
    }
    return units;
}

void collectSizes(const QByteArray &boxes, int depth, QList<QSize> &sizes)
{
    if (depth > kMaxDepth)
        return;
    forEachBox(boxes, [&](const QByteArray &type, const QByteArray &body) {
        if (type == "hvcC") {
            for (const QByteArray &sps : spsUnits(body))
                sizes.append(hevcSpsSize(sps));
        } else if (type == "iprp" || type == "ipco") {
            collectSizes(body, depth + 1, sizes);
        }
    });
}

} // namespace

QSize hevcSpsSize(const QByteArray &nalUnit)
{
    if (nalUnit.size() < 3 || ((quint8(nalUnit.at(0)) >> 1) & 0x3F) != kNalSps)
        return {};
    BitReader reader(withoutEmulationPrevention(nalUnit.mid(2)));
    reader.skip(4); // sps_video_parameter_set_id
    const int subLayers = int(reader.bits(3));
    reader.skip(1); // sps_temporal_id_nesting_flag
    // profile_tier_level: the general profile (88 bits) and level (8 bits), then per sub-layer.
    reader.skip(88 + 8);
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[i] = reader.bits(1);
        levelPresent[i] = reader.bits(1);
    }
    if (subLayers > 0)
        reader.skip(2 * (8 - subLayers));
    for (int i = 0; i < subLayers; ++i)
        reader.skip((profilePresent[i] ? 88 : 0) + (levelPresent[i] ? 8 : 0));
    reader.unsignedGolomb(); // sps_seq_parameter_set_id
    if (reader.unsignedGolomb() == 3) // chroma_format_idc 4:4:4
        reader.skip(1);               // separate_colour_plane_flag
    const quint32 width = reader.unsignedGolomb();
    const quint32 height = reader.unsignedGolomb();
    if (!reader.ok() || width == 0 || height == 0 || width > 0xFFFFFF || height > 0xFFFFFF)
        return {};
    return QSize(int(width), int(height));
}

QList<QSize> hevcCodedSizes(QIODevice &device)
{
    QList<QSize> sizes;
    if (!device.seek(0))
        return sizes;
    for (int box = 0; box < kMaxTopLevelBoxes; ++box) {
        const QByteArray header = device.read(8);
        if (header.size() < 8)
            return sizes;
        const quint32 size = be32At(header, 0);
        // 0 (to the end) and 1 (64-bit size) are for media data, never for "meta".
        if (size < 8)
            return sizes;
        if (header.mid(4, 4) != "meta") {
            if (!device.seek(device.pos() + size - 8))
                return sizes;
            continue;
        }
        if (size > kMaxMetaBytes)
            return sizes;
        // A full box: version and flags, then its child boxes.
        const QByteArray body = device.read(size - 8);
        collectSizes(body.mid(4), 1, sizes);
        return sizes;
    }
    return sizes;
}

} // namespace ferlox::pictures
