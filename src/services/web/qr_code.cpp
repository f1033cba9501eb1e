/*
 * Turns text into a square grid of modules through libqrencode and draws that grid as terminal
 * lines, each covering two module rows.
 */
#include "services/web/qr_code.h"

#include <qrencode.h>

namespace ferlox {

QrCode QrCode::encode(const QString &text)
{
    QrCode code;
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest symbol that fits the text.
    QRcode *raw = QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M);
    if (!raw)
        return code;
    code._size = raw->width;
    code._modules.resize(raw->width * raw->width);
    for (int i = 0; i < raw->width * raw->width; ++i)
        code._modules[i] = (raw->data[i] & 1) != 0; // the lowest bit is the module's colour
    QRcode_free(raw);
    return code;
}

QString QrCode::terminalText() const
{
    const int side = _size + 2 * kQuietZone;
    const auto isDark = [this](int x, int y) {
        x -= kQuietZone;
        y -= kQuietZone;
        return x >= 0 && y >= 0 && x < _size && y < _size && dark(x, y);
    };
    QString text;
    for (int y = 0; y < side; y += 2) {
        text += QStringLiteral("\x1b[30;47m"); // black on white
        for (int x = 0; x < side; ++x) {
            const bool top = isDark(x, y);
            // A 21-module code gives side 29, so the last line, at y = 28, has no lower row and
            // that half stays light.
            const bool bottom = y + 1 < side && isDark(x, y + 1);
            text += top && bottom ? QChar(0x2588) : top ? QChar(0x2580) : bottom ? QChar(0x2584) : QChar(' ');
        }
        text += QStringLiteral("\x1b[0m\n");
    }
    return text;
}

} // namespace ferlox
