import QtQuick
import QtQuick.Layouts
import Ferlox

// A full-width bordered box holding a column: an optional title in title style above its
// children. The sheets' cards (settings, storage, the queue's totals) are all this box.
Rectangle {
    id: card

    property string title: ""
    property real padding: Metrics.cardPadding
    property alias spacing: cardColumn.spacing
    default property alias rows: cardColumn.data

    implicitHeight: cardColumn.implicitHeight + 2 * card.padding
    radius: Metrics.radiusMedium
    color: FerloxTheme.surfaceContainerHighest
    border.color: FerloxTheme.outlineVariant
    border.width: 1

    ColumnLayout {
        id: cardColumn
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: Metrics.gapTight
        PlainText {
            visible: card.title !== ""
            text: card.title
            color: FerloxTheme.onSurface
            font.pixelSize: Metrics.titleMedium
            font.weight: Font.DemiBold
        }
    }
}
