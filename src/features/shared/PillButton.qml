import QtQuick
import QtQuick.Layouts
import Ferlox

// Every labelled button of the window, in one of the Material looks: "filled", "tonal",
// "outlined" or "text", with an optional leading icon. `dense` draws it with compact density;
// `touchTarget` keeps the Material 48-pixel touch height around the 40-pixel button (the
// sheets' and dialogs' buttons). Disabled, it fades and a filled one loses its colour.
PressableSurface {
    id: button

    property string kind: "filled"
    property string iconName: ""
    property bool dense: false
    property bool touchTarget: false

    readonly property bool filled: kind === "filled"
    readonly property bool tonal: kind === "tonal"

    containerColor: !enabled && (filled || tonal) ? FerloxTheme.surfaceContainerHighest
                    : filled ? FerloxTheme.primary : tonal ? FerloxTheme.secondaryContainer : "transparent"
    contentColor: !enabled ? FerloxTheme.onSurfaceVariant
                  : filled ? FerloxTheme.onPrimary : tonal ? FerloxTheme.onSecondaryContainer : FerloxTheme.primary
    borderColor: kind === "outlined" ? FerloxTheme.outline : "transparent"
    opacity: enabled ? 1 : 0.45

    topInset: touchTarget ? Metrics.gapXSmall : 0
    bottomInset: touchTarget ? Metrics.gapXSmall : 0
    implicitHeight: (dense ? Metrics.buttonHeightDense : Metrics.buttonHeight) + topInset + bottomInset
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
