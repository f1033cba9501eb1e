pragma ComponentBehavior: Bound
import QtQuick
import Ferlox

// A draggable bottom sheet for a narrow window. Its height is a fraction of `availableHeight`
// (Metrics.sheetInitialFraction at first, between the minimum and maximum fractions) and
// snaps to the nearest of Metrics.sheetSnapFractions when let go.
//
// The content (the default property) fills the sheet under the drag handle. A scrolling list
// in it hands its Flickable to `scrollController.flickable`; the sheet then drives that list
// itself, so a drag on the content first resizes the sheet and scrolls the list only once the
// sheet has reached a limit (and dragging back first scrolls the list back to its start).
Item {
    id: sheet

    // The height of the area the sheet rises from (the body).
    required property real availableHeight
    default property alias content: contentArea.data

    // The sheet's scroll position, handed to its content.
    readonly property QtObject scrollController: QtObject {
        // The content's list, driven by the sheet while it is set; a list let go scrolls by
        // itself again.
        property Flickable flickable: null
        property Flickable driven: null
        onFlickableChanged: {
            if (driven)
                driven.interactive = true
            driven = flickable
            if (flickable)
                flickable.interactive = false
        }
    }

    // The only state the home screen keeps itself: the sheet's current height.
    property real fraction: Metrics.sheetInitialFraction

    readonly property real maxScroll: {
        const list = scrollController.flickable
        return list ? Math.max(0, list.contentHeight + list.topMargin + list.bottomMargin - list.height) : 0
    }

    height: Math.round(availableHeight * fraction)

    function scrollOffset() {
        const list = scrollController.flickable
        return list ? list.contentY - list.originY + list.topMargin : 0
    }

    function scrollTo(offset) {
        const list = scrollController.flickable
        if (list)
            list.contentY = list.originY - list.topMargin + Math.max(0, Math.min(maxScroll, offset))
    }

    // Moves the content by `up` pixels (positive: the finger moved up). Upwards the sheet grows
    // first and the rest scrolls the list; downwards the list scrolls back to its start first
    // and the rest shrinks the sheet.
    function dragBy(up) {
        if (availableHeight <= 0)
            return
        if (up > 0) {
            const grow = Math.min(up, (Metrics.sheetMaxFraction - fraction) * availableHeight)
            fraction += Math.max(0, grow) / availableHeight
            scrollTo(scrollOffset() + up - Math.max(0, grow))
        } else {
            const back = Math.max(up, -scrollOffset())
            scrollTo(scrollOffset() + back)
            fraction = Math.max(Metrics.sheetMinFraction, fraction + (up - back) / availableHeight)
        }
    }

    function nearestSnap() {
        return Metrics.sheetSnapFractions.reduce(
            (best, size) => Math.abs(size - fraction) < Math.abs(best - fraction) ? size : best)
    }

    function snapTo(size) {
        snapAnimation.stop()
        snapAnimation.to = size
        snapAnimation.start()
    }

    // The next snap size up (+1) or down (-1) from the nearest one, for the keyboard.
    function stepSnap(direction) {
        const sizes = Metrics.sheetSnapFractions
        const next = sizes.indexOf(nearestSnap()) + direction
        snapTo(sizes[Math.max(0, Math.min(sizes.length - 1, next))])
    }

    // A flick let go while the list is scrolled carries the list on for a moment.
    property real flingOffset: 0
    onFlingOffsetChanged: if (flingAnimation.running) scrollTo(flingOffset)
    NumberAnimation {
        id: flingAnimation
        target: sheet
        property: "flingOffset"
        duration: 400
        easing.type: Easing.OutQuad
    }

    function fling(upwardsVelocity) {
        const start = scrollOffset()
        if (start <= 0 || Math.abs(upwardsVelocity) < 100)
            return
        flingAnimation.stop()
        flingOffset = start
        flingAnimation.to = Math.max(0, Math.min(maxScroll, start + upwardsVelocity * 0.3))
        flingAnimation.start()
    }

    NumberAnimation {
        id: snapAnimation
        target: sheet
        property: "fraction"
        duration: Metrics.sheetSnapDuration
        easing.type: Easing.OutCubic
    }

    // A soft shadow over the column along the sheet's top edge.
    Rectangle {
        anchors.bottom: parent.top
        anchors.bottomMargin: -Metrics.radiusSheet
        anchors.left: parent.left
        anchors.right: parent.right
        height: Metrics.radiusSheet + Metrics.gapMedium
        radius: Metrics.radiusSheet
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 0.45; color: Metrics.tint(FerloxTheme.shadow, FerloxTheme.dark ? 0.3 : 0.1) }
        }
    }

    // The sheet: rounded top corners (the lower ones lie below the bottom edge, clipped away).
    Item {
        anchors.fill: parent
        clip: true
        Rectangle {
            width: parent.width
            height: parent.height + radius
            radius: Metrics.radiusSheet
            color: FerloxTheme.surfaceContainerLow
            border.width: 1
            border.color: FerloxTheme.outlineVariant
        }
    }

    // Takes every press on the sheet, so none reaches the column beneath.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    // The drag handle: also a keyboard control (Space/Return grows the sheet a step, cycling
    // back to the smallest size; Up and Down step the size).
    Item {
        id: handle
        objectName: "sheetHandle"
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: Metrics.handleGrabWidth
        height: Metrics.handleGrabHeight
        activeFocusOnTab: true
        Accessible.role: Accessible.Grip

        Rectangle {
            anchors.centerIn: parent
            width: Metrics.handleWidth
            height: Metrics.handleHeight
            radius: Metrics.handleHeight / 2
            color: handle.activeFocus ? FerloxTheme.primary : FerloxTheme.onSurfaceVariant
            opacity: handle.activeFocus ? 1 : 0.4
        }

        function cycle() {
            const sizes = Metrics.sheetSnapFractions
            sheet.snapTo(sizes[(sizes.indexOf(sheet.nearestSnap()) + 1) % sizes.length])
        }
        Keys.onSpacePressed: cycle()
        Keys.onReturnPressed: cycle()
        Keys.onEnterPressed: cycle()
        Keys.onUpPressed: sheet.stepSnap(1)
        Keys.onDownPressed: sheet.stepSnap(-1)
    }

    Item {
        id: contentArea
        objectName: "sheetContent"
        anchors.fill: parent
        anchors.topMargin: handle.height
        anchors.leftMargin: Metrics.sheetSidePadding
        anchors.rightMargin: Metrics.sheetSidePadding
        clip: true
    }

    DragHandler {
        id: drag
        target: null
        xAxis.enabled: false
        property real lastY: 0
        onActiveChanged: {
            if (active) {
                snapAnimation.stop()
                flingAnimation.stop()
                lastY = centroid.scenePosition.y
            } else {
                sheet.fling(-centroid.velocity.y)
                sheet.snapTo(sheet.nearestSnap())
            }
        }
        onCentroidChanged: {
            if (!active)
                return
            const y = centroid.scenePosition.y
            sheet.dragBy(lastY - y)
            lastY = y
        }
    }

    // The wheel scrolls the list inside.
    WheelHandler {
        target: null
        onWheel: event => sheet.scrollTo(sheet.scrollOffset() - event.angleDelta.y / 120 * 48)
    }

    // A control reached with Tab is scrolled into view.
    Connections {
        target: sheet.Window.window
        function onActiveFocusItemChanged() {
            Metrics.reveal(sheet.scrollController.flickable, sheet.Window.activeFocusItem)
        }
    }
}
