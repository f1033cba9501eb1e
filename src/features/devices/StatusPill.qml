import QtQuick
import Ferlox

// A rounded badge tinted with its accent colour, its text drawn in that colour; a step smaller
// when compact.
Rectangle {
    id: pill

    required property string label
    required property color accent
    required property bool compact

    implicitWidth: text.implicitWidth + 2 * (compact ? Metrics.gapCompact : Metrics.gapMedium)
    implicitHeight: compact ? Metrics.pillHeightCompact : Metrics.pillHeight
    radius: height / 2
    color: Metrics.tint(accent, 0.12)
    border.width: 1
    border.color: Metrics.tint(accent, 0.24)

    PlainText {
        id: text
        anchors.centerIn: parent
        text: pill.label
        color: pill.accent
        font.pixelSize: pill.compact ? Metrics.labelMedium : Metrics.labelLarge
        font.weight: Font.Medium
    }
}
