pragma Singleton
import QtQuick
import Ferlox

// The home screen's measures, each named once: the breakpoints, the transfer sheet's sizes, the
// type scale (following the application's text scale), spacing and corner radii.
QtObject {
    // A body at least this wide (900 itself included) shows the device column and the queue
    // side by side; a narrower one puts the queue into the bottom sheet.
    readonly property real wideBreakpoint: 900
    // A screen narrower than this draws the address banner and the status line a step smaller.
    readonly property real narrowScreenWidth: 420

    // The transfer sheet's height as a fraction of the body's height.
    readonly property real sheetMinFraction: 0.28
    readonly property real sheetInitialFraction: 0.43
    readonly property real sheetMaxFraction: 0.9
    readonly property var sheetSnapFractions: [sheetMinFraction, sheetInitialFraction, sheetMaxFraction]
    readonly property int sheetSnapDuration: 200
    // Space between a sheet's edges and its content, left and right (every sheet alike).
    readonly property int sheetSidePadding: 20

    // Wide layout: device column and queue share the width 6 : 5.
    readonly property int deviceColumnParts: 6
    readonly property int queueColumnParts: 5

    // Spacing steps and corner radii.
    readonly property int gapXSmall: 4
    readonly property int gapSmall: 8
    readonly property int gapMedium: 12
    readonly property int gapLarge: 16
    readonly property int gapXLarge: 24
    readonly property int radiusSmall: 8
    readonly property int radiusMedium: 12
    readonly property int radiusLarge: 16
    readonly property int radiusSheet: 28
    readonly property int appBarHeight: 64

    // Material type scale in pixels at text scale 1, scaled like every font of the application.
    function textSize(basePixels) {
        return Math.round(basePixels * FerloxTheme.textScale)
    }
    readonly property int titleLarge: textSize(22)
    readonly property int titleMedium: textSize(16)
    readonly property int titleSmall: textSize(14)
    readonly property int bodyLarge: textSize(16)
    readonly property int bodyMedium: textSize(14)
    readonly property int bodySmall: textSize(12)
    readonly property int labelLarge: textSize(14)
    readonly property int labelMedium: textSize(12)
    readonly property int labelSmall: textSize(11)

    // Icon glyph sizes.
    readonly property int iconLarge: 28
    readonly property int iconMedium: 24
    readonly property int iconSmall: 20
    readonly property int iconXSmall: 16
    readonly property int iconTiny: 14

    // A theme colour at the given opacity, for tints and state layers.
    function tint(color, alpha) {
        return Qt.rgba(color.r, color.g, color.b, alpha)
    }

    // Scrolls `flickable` the least distance that shows `item` (a descendant of its content)
    // whole, so a control reached with Tab is never hidden. Does nothing for other items.
    function reveal(flickable, item) {
        if (!flickable || !item)
            return
        let ancestor = item.parent
        while (ancestor && ancestor !== flickable.contentItem)
            ancestor = ancestor.parent
        if (!ancestor)
            return
        const top = item.mapToItem(flickable.contentItem, 0, 0).y
        const bottom = top + item.height
        const margin = gapSmall
        if (top - margin < flickable.contentY)
            flickable.contentY = Math.max(flickable.originY, top - margin)
        else if (bottom + margin > flickable.contentY + flickable.height)
            flickable.contentY = Math.min(bottom + margin - flickable.height,
                                          flickable.originY + flickable.contentHeight
                                          + flickable.bottomMargin - flickable.height)
    }
}
