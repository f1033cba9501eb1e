/*
 * Encodes a text as a QR code and paints it centred in a Qt Quick item. setText encodes once per
 * changed text and requests a repaint; paint then reads the stored code, so resizing needs no new
 * encoding.
 */
#include "qr_code_item.h"

#include <QPainter>
#include <QQuickWindow>
#include <cmath>

namespace ferlox {

QrCodeItem::QrCodeItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
}

void QrCodeItem::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    _code = text.isEmpty() ? QrCode() : QrCode::encode(text);
    Q_EMIT textChanged();
    update();
}

void QrCodeItem::paint(QPainter *painter)
{
    if (_code.isNull())
        return;
    const int side = _code.size() + 2 * QrCode::kQuietZone;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Whole device pixels per module, so no module is smeared across a pixel boundary.
    const int modulePixels = std::max(1, static_cast<int>(std::floor(std::min(width(), height()) * dpr / side)));
    const qreal module = modulePixels / dpr;
    const qreal total = module * side;
    const qreal left = std::round((width() - total) / 2 * dpr) / dpr;
    const qreal top = std::round((height() - total) / 2 * dpr) / dpr;
    painter->setRenderHint(QPainter::Antialiasing, false);
    // The white square includes the quiet zone, so the loop draws just the dark modules.
    painter->fillRect(QRectF(left, top, total, total), Qt::white);
    for (int y = 0; y < _code.size(); ++y) {
        for (int x = 0; x < _code.size(); ++x) {
            if (_code.dark(x, y))
                painter->fillRect(QRectF(left + (x + QrCode::kQuietZone) * module,
                                         top + (y + QrCode::kQuietZone) * module, module, module),
                                  Qt::black);
        }
    }
}

} // namespace ferlox
