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

    implicitHeight: dense ? 32 : 40
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    leftPadding: (kind === "text" ? 12 : dense ? 12 : 24) - (iconName !== "" && kind !== "text" ? 8 : 0)
    rightPadding: kind === "text" ? 12 : dense ? 12 : 24

    contentItem: RowLayout {
        spacing: HomeMetrics.gapSmall
        SymbolIcon {
            name: button.iconName
            visible: button.iconName !== ""
            size: button.dense ? HomeMetrics.iconXSmall : 18
            color: button.contentColor
        }
        PlainText {
            text: button.text
            color: button.contentColor
            font.pixelSize: HomeMetrics.labelLarge
            font.weight: Font.Medium
            elide: Text.ElideRight
            Layout.fillWidth: true
            verticalAlignment: Text.AlignVCenter
        }
    }
}
