import QtQuick

// Every text of the window: shown as the characters it holds. A Text guesses rich text by
// default, and a device, file or offer name, an address or an error text from another
// device that looks like markup would then be drawn as markup: bold, a 72-point warning, a
// link, or an "<img src=…>" that makes the window fetch whatever address it names. Elided
// at the end of its box and clipped to it, so a name under stacked combining marks cannot
// draw over what lies above or below it.
Text {
    textFormat: Text.PlainText
    elide: Text.ElideRight
    clip: true
}
