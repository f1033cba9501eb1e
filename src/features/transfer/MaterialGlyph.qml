import QtQuick
import Ferlox

// One icon of the Material Design icon font, drawn by its ligature name.
Text {
    id: glyph
    required property string name
    property real size: 24

    text: glyph.name
    textFormat: Text.PlainText
    font.family: "Material Icons"
    font.pixelSize: glyph.size
    color: FerloxTheme.onSurface
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    renderType: Text.QtRendering
}
