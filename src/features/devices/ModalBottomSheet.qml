import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ferlox

// A modal sheet rising from the window's bottom edge, as tall as its content up to
// `maxHeightRatio` of the window, with a drag handle; pressing outside or Escape closes it.
Popup {
    id: sheet

    // The standard sheet stops at 9/16 of the window; a sheet that may grow sets more.
    property real maxHeightRatio: 9 / 16
    // Wider windows keep the sheet at a readable width, centred.
    property real maxWidth: Metrics.sheetMaxWidth

    readonly property real _handleSpace: 28

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(parent ? parent.width : 0, sheet.maxWidth)
    height: Math.min(sheet.implicitContentHeight + sheet.topPadding + sheet.bottomPadding,
                     (parent ? parent.height : 0) * sheet.maxHeightRatio)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    topPadding: sheet._handleSpace
    leftPadding: Metrics.sheetSidePadding
    rightPadding: Metrics.sheetSidePadding
    bottomPadding: Metrics.gapLarge

    Material.theme: FerloxTheme.dark ? Material.Dark : Material.Light
    Material.accent: FerloxTheme.primary
    Material.foreground: FerloxTheme.onSurface

    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 0; duration: 220; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "y"; to: sheet.parent ? sheet.parent.height : 0; duration: 180; easing.type: Easing.InCubic }
    }

    background: Rectangle {
        color: FerloxTheme.surfaceContainerLow
        radius: Metrics.radiusSheet
        // Only the top corners are rounded: the bottom edge meets the window's.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: Metrics.gapMedium
            width: Metrics.handleWidth
            height: Metrics.handleHeight
            radius: Metrics.handleHeight / 2
            color: FerloxTheme.onSurfaceVariant
            opacity: 0.4
        }
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(FerloxTheme.scrim.r, FerloxTheme.scrim.g, FerloxTheme.scrim.b, 0.32)
    }
}
