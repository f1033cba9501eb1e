import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Ferlox

// A dialog's title line as the Material style draws it, holding the title as plain text
// (the style's own title line guesses rich text), elided and clipped like PlainText.
Label {
    required property Dialog dialog

    text: dialog.title
    visible: dialog.title !== ""
    textFormat: Text.PlainText
    elide: Text.ElideRight
    clip: true
    padding: Metrics.gapXLarge
    bottomPadding: 0
    font.bold: true
    font.pixelSize: Metrics.titleMedium
    background: PaddedRectangle {
        radius: 2
        color: dialog.Material.dialogColor
        bottomPadding: -2
        clip: true
    }
}
