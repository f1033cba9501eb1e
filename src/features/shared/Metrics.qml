pragma Singleton
import QtQuick
import Ferlox

// The measures of every screen, each named once: the breakpoints, the sheets' and dialogs'
// sizes, the type scale (following the application's text scale), spacing, corner radii and
// the sizes of icons, icon buttons, thumbnails and section cards.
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
    readonly property int gapHairline: 2
    readonly property int gapXSmall: 4
    readonly property int gapTight: 6
    readonly property int gapSmall: 8
    readonly property int gapCompact: 10
    readonly property int gapMedium: 12
    readonly property int gapLarge: 16
    readonly property int gapXLarge: 24
    readonly property int radiusSmall: 8
    readonly property int radiusThumbnail: 10
    readonly property int radiusMedium: 12
    readonly property int radiusLarge: 16
    readonly property int radiusSheet: 28
    readonly property int appBarHeight: 64
    // The bottom sheets: widest size, the drag handle and the area that grabs it.
    readonly property int sheetMaxWidth: 720
    readonly property int handleWidth: 32
    readonly property int handleHeight: 4
    readonly property int handleGrabWidth: 64
    readonly property int handleGrabHeight: 24
    // A thin progress bar drawn by hand.
    readonly property int progressHeight: 4
    // The count badge.
    readonly property int pillHeight: 28
    readonly property int pillHeightCompact: 24

    // Section cards (the sheets' bordered boxes, the queue's cards): inner padding.
    readonly property int cardPadding: 14
    readonly property int cardPaddingCompact: 10
    // The sheets' placeholder boxes: an empty history's height, the empty queue's badge.
    readonly property int emptyBoxHeight: 96
    readonly property int emptyBadgeSize: 56
    // A history row is never lower than this.
    readonly property int listRowMinHeight: 64
    // The settings rows' label column, at text scale 1.
    readonly property int infoLabelWidth: 84

    // The file dialog: a row of its list, the file-type box.
    readonly property int pickerRowHeight: 40
    readonly property int pickerFilterWidth: 200

    // Dialogs keep this much of the window free around them, and are at most as wide as
    // their kind: a question, the probe and delete dialogs, the large-batch question, the
    // troubleshooting advice.
    readonly property int dialogMargin: 48
    readonly property int dialogWidthNarrow: 400
    readonly property int dialogWidth: 420
    readonly property int dialogWidthWide: 460
    readonly property int dialogWidthWidest: 480
    function dialogWidthIn(container, preferred) {
        return Math.min(container ? container.width - dialogMargin : preferred, preferred)
    }

    // Material type scale in pixels at text scale 1, scaled like every font of the application.
    function textSize(basePixels) {
        return Math.round(basePixels * FerloxTheme.textScale)
    }
    readonly property int titleLarge: textSize(22)
    readonly property int titleCompact: textSize(18)
    readonly property int titleMedium: textSize(16)
    readonly property int titleSmall: textSize(14)
    readonly property int bodyLarge: textSize(16)
    readonly property int bodyMedium: textSize(14)
    // Between body small and body medium: the sheets' notes, chips and status texts.
    readonly property int bodyNote: textSize(13)
    readonly property int bodySmall: textSize(12)
    readonly property int labelLarge: textSize(14)
    readonly property int labelMedium: textSize(12)
    readonly property int labelSmall: textSize(11)

    // Icon glyph sizes.
    readonly property int iconLarge: 28
    readonly property int iconMedium: 24
    // The glyph of the sheets' icon buttons.
    readonly property int iconButtonGlyph: 22
    readonly property int iconSmall: 20
    readonly property int iconXSmall: 16
    readonly property int iconTiny: 14
    // A labelled button's glyph.
    readonly property int iconButtonLabel: 18

    // Labelled buttons: height and dense height.
    readonly property int buttonHeight: 40
    readonly property int buttonHeightDense: 32

    // Icon buttons: the usual, the queue cards' (wide) and the compact ones.
    readonly property int iconButtonSize: 40
    readonly property int iconButtonLarge: 44
    readonly property int iconButtonCompact: 36

    // File thumbnails: the compact queue's, the history's, the default and the wide queue's.
    readonly property int thumbnailSmall: 40
    readonly property int thumbnailMedium: 44
    readonly property int thumbnailDefault: 48
    readonly property int thumbnailLarge: 52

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
