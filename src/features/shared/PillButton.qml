import QtQuick
import QtQuick.Layouts
import Ferlox

// A labelled button in one of the Material looks: "filled", "tonal", "outlined" or "text",
// with an optional leading icon. `dense` draws it with compact density.
PressableSurface {
    id: button

    property string kind: "filled"
    property string iconName: ""
    property bool dense: false

    readonly property bool filled: kind === "filled"
    readonly property bool tonal: kind === "tonal"

    containerColor: filled ? FerloxTheme.primary : tonal ? FerloxTheme.secondaryContainer : "transparent"
    contentColor: filled ? FerloxTheme.onPrimary : tonal ? FerloxTheme.onSecondaryContainer : FerloxTheme.primary
    borderColor: kind === "outlined" ? FerloxTheme.outline : "transparent"

    implicitHeight: dense ? Metrics.buttonHeightDense : Metrics.buttonHeight
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    leftPadding: (kind === "text" || dense ? Metrics.gapMedium : Metrics.gapXLarge) - (iconName !== "" && kind !== "text" ? Metrics.gapSmall : 0)
    rightPadding: kind === "text" || dense ? Metrics.gapMedium : Metrics.gapXLarge

    contentItem: RowLayout {
        spacing: Metrics.gapSmall
        SymbolIcon {
            name: button.iconName
            visible: button.iconName !== ""
            size: button.dense ? Metrics.iconXSmall : Metrics.iconButtonLabel
            color: button.contentColor
        }
        PlainText {
            text: button.text
            color: button.contentColor
            font.pixelSize: Metrics.labelLarge
            font.weight: Font.Medium
            elide: Text.ElideRight
            Layout.fillWidth: true
            verticalAlignment: Text.AlignVCenter
        }
    }
}
