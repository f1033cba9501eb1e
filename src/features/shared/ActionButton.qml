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

    leftPadding: button.glyph === "" ? Metrics.buttonPadding : Metrics.buttonPaddingIcon
    rightPadding: Metrics.buttonPadding
    topInset: Metrics.gapXSmall
    bottomInset: Metrics.gapXSmall
    opacity: button.enabled ? 1 : 0.45

    contentItem: Row {
        spacing: Metrics.gapTight
        SymbolIcon {
            visible: button.glyph !== ""
            name: button.glyph
            size: Metrics.iconButtonLabel
            color: button._ink
            anchors.verticalCenter: parent.verticalCenter
        }
        PlainText {
            text: button.text
            color: button._ink
            font.pixelSize: Metrics.labelLarge
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        implicitHeight: Metrics.buttonHeight
        radius: height / 2
        color: button.filled ? (button.enabled ? FerloxTheme.primary : FerloxTheme.surfaceContainerHighest)
                             : (button.down ? FerloxTheme.surfaceContainerHigh : "transparent")
        border.color: button.filled ? "transparent" : FerloxTheme.outline
        border.width: button.filled ? 0 : 1
    }
}
