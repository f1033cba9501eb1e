#include "features/transfer/heif_picture.h"

#include <QFile>
#include <QLoggingCategory>
#include <libheif/heif.h>
#include <mutex>

Q_LOGGING_CATEGORY(lcHeif, "ferlox.thumbnails.heif")

namespace ferlox::pictures {

namespace {

// No side of a picture from outside is longer; libheif refuses larger ones while parsing.
constexpr int kMaxSide = 32768;

void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

} // namespace

bool looksLikeHeif(const QByteArray &head)
{
    initialiseOnce();
    const heif_filetype_result kind =
        heif_check_filetype(reinterpret_cast<const uint8_t *>(head.constData()), int(head.size()));
    return kind == heif_filetype_yes_supported;
}

std::unique_ptr<HeifPicture> HeifPicture::open(const QString &path)
{
    initialiseOnce();
    std::unique_ptr<HeifPicture> picture(new HeifPicture);
    picture->_context = heif_context_alloc();
    if (!picture->_context)
        return nullptr;
    heif_context_set_maximum_image_size_limit(picture->_context, kMaxSide);
    const QByteArray name = QFile::encodeName(path);
    heif_error error = heif_context_read_from_file(picture->_context, name.constData(), nullptr);
    if (error.code == heif_error_Ok)
        error = heif_context_get_primary_image_handle(picture->_context, &picture->_handle);
    if (error.code != heif_error_Ok) {
        qCDebug(lcHeif) << "cannot read" << path << error.message;
        return nullptr;
    }
    return picture;
}

HeifPicture::~HeifPicture()
{
    if (_handle)
        heif_image_handle_release(_handle);
    if (_context)
        heif_context_free(_context);
}

QSize HeifPicture::declaredSize() const
{
    return {heif_image_handle_get_width(_handle), heif_image_handle_get_height(_handle)};
}

QImage HeifPicture::decode(const std::function<QImage(const QImage &)> &use) const
{
    heif_image *decoded = nullptr;
    const heif_error error =
        heif_decode_image(_handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    if (error.code != heif_error_Ok || !decoded) {
        qCDebug(lcHeif) << "cannot decode:" << error.message;
        return {};
    }
    int stride = 0;
    const uint8_t *pixels = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    QImage image;
    if (pixels && width > 0 && height > 0)
        image = use(QImage(pixels, width, height, stride, QImage::Format_RGBA8888));
    heif_image_release(decoded);
    return image;
}

} // namespace ferlox::pictures
