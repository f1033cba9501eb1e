import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ferlox

// A labelled button with an icon of the icon font: outlined, or filled in the primary
// colour when `filled` is set.
Button {
    id: button
    property string glyph: ""
    property bool filled: false

    readonly property color _ink: !button.enabled ? FerloxTheme.onSurfaceVariant
                                  : button.filled ? FerloxTheme.onPrimary : FerloxTheme.primary

    leftPadding: button.glyph === "" ? 20 : 14
    rightPadding: 20
    topInset: 4
    bottomInset: 4
    opacity: button.enabled ? 1 : 0.45

    contentItem: Row {
        spacing: 6
        MaterialGlyph {
            visible: button.glyph !== ""
            name: button.glyph
            size: 18
            color: button._ink
            anchors.verticalCenter: parent.verticalCenter
        }
        PlainText {
            text: button.text
            color: button._ink
            font.pixelSize: 14 * FerloxTheme.textScale
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        implicitHeight: 40
        radius: height / 2
        color: button.filled ? (button.enabled ? FerloxTheme.primary : FerloxTheme.surfaceContainerHighest)
                             : (button.down ? FerloxTheme.surfaceContainerHigh : "transparent")
        border.color: button.filled ? "transparent" : FerloxTheme.outline
        border.width: button.filled ? 0 : 1
    }
}
