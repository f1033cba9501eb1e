#pragma once

#include <QString>
#include <QVector>

namespace ferlox {

// The modules of a QR code (libqrencode, error correction level M), drawn by whoever shows
// it: the window paints each module as a square, the terminal prints half blocks.
class QrCode {
public:
    // The code of the text; a null code when the text does not fit one.
    static QrCode encode(const QString &text);

    bool isNull() const { return _size == 0; }
    // Modules per side, without the quiet zone.
    int size() const { return _size; }
    bool dark(int x, int y) const { return _modules[y * _size + x]; }

    // Modules of light margin every reader needs around the code.
    static constexpr int kQuietZone = 4;
    // The code for a terminal: two rows of modules per line in Unicode half blocks, black on
    // a white background whatever the terminal's colours, with the quiet zone.
    QString terminalText() const;

private:
    int _size = 0;
    QVector<bool> _modules;
};

} // namespace ferlox
