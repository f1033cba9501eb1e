#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>

class QIODevice;

namespace ferlox::pictures {

// The picture sizes the HEVC sequence parameter sets of a HEIF file's "hvcC" properties
// declare: what the HEVC decoder allocates for, whatever the file's "ispe" properties say.
// Reads the top-level "meta" box from the device's start (a bounded number of bytes and
// boxes); an empty list when the file keeps its metadata elsewhere or it does not parse.
QList<QSize> hevcCodedSizes(QIODevice &device);

// The size one sequence parameter set (a NAL unit, header included) declares; an invalid
// size when it does not parse.
QSize hevcSpsSize(const QByteArray &nalUnit);

} // namespace ferlox::pictures
