import QtQuick
import Ferlox

// One glyph of the Material icon font, chosen by its ligature name ("history", "send", …):
// every icon of the window.
Text {
    id: icon
    // The glyph's ligature name.
    required property string name
    // Edge length of the glyph in pixels.
    property real size: Metrics.iconMedium

    text: name
    textFormat: Text.PlainText
    color: FerloxTheme.onSurfaceVariant
    font.family: FerloxTheme.iconFont || "Material Icons"
    font.pixelSize: size
    renderType: Text.QtRendering
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    width: size
    height: size
    Accessible.ignored: true
}
