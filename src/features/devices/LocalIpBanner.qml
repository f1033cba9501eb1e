import QtQuick
import QtQuick.Layouts
import Ferlox

// This device's addresses in one selectable line, so the user can copy one to type it on the
// other device. It is a step smaller on a narrow screen, whatever the column's density.
Rectangle {
    id: banner

    required property var addresses
    // The width the narrowness is decided from: the window's.
    property real screenWidth: Window.width

    readonly property bool narrow: screenWidth < Metrics.narrowScreenWidth
    readonly property string addressText: addresses && addresses.length > 0
                                          ? Array.from(addresses).join(", ") : "读取中"

    implicitHeight: row.implicitHeight + 2 * (narrow ? Metrics.gapSmall : Metrics.gapMedium)
    radius: Metrics.radiusMedium
    color: FerloxTheme.surfaceContainerHighest
    border.width: 1
    border.color: FerloxTheme.outlineVariant

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: banner.narrow ? Metrics.gapMedium : Metrics.gapLarge
        anchors.rightMargin: anchors.leftMargin
        spacing: banner.narrow ? Metrics.gapSmall - 2 : Metrics.gapSmall + 2

        SymbolIcon {
            name: "router"
            size: banner.narrow ? Metrics.iconXSmall : Metrics.iconSmall
            color: FerloxTheme.primary
        }
        PlainText {
            text: "本机 IP"
            color: FerloxTheme.onSurfaceVariant
            font.pixelSize: banner.narrow ? Metrics.labelSmall : Metrics.labelMedium
        }
        TextEdit {
            objectName: "addressText"
            Layout.fillWidth: true
            text: banner.addressText
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            activeFocusOnTab: true
            wrapMode: TextEdit.NoWrap
            clip: true
            color: FerloxTheme.onSurface
            selectionColor: FerloxTheme.primaryContainer
            selectedTextColor: FerloxTheme.onPrimaryContainer
            font.pixelSize: banner.narrow ? Metrics.bodySmall : Metrics.bodyMedium
            font.weight: Font.Medium
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
