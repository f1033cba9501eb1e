#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

struct heif_context;
struct heif_image_handle;

namespace ferlox::pictures {

// True when the file's first bytes are a HEIF container (HEIC photos of phones).
bool looksLikeHeif(const QByteArray &head);

// The primary picture of a HEIF file, opened without decoding it: its size is what the
// file declares. Decoding gives the whole picture, turned as the file says.
class HeifPicture {
public:
    // Bytes a decode holds per pixel: the decoded planes and the RGBA picture made of them.
    static constexpr int kDecodeBytesPerPixel = 8;

    // Nothing when the file cannot be read as HEIF.
    static std::unique_ptr<HeifPicture> open(const QString &path);
    ~HeifPicture();

    QSize declaredSize() const;
    // Decodes the picture and hands it to `use` while it lives (it is libheif's memory);
    // gives what `use` made of it, or a null image when decoding fails.
    QImage decode(const std::function<QImage(const QImage &)> &use) const;

private:
    HeifPicture() = default;
    heif_context *_context = nullptr;
    heif_image_handle *_handle = nullptr;
};

} // namespace ferlox::pictures
