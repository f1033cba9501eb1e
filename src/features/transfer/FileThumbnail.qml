pragma ComponentBehavior: Bound
import QtQuick
import Ferlox

// A rounded square showing the picture decoded from `imagePath` (off the main thread, at
// the square's size) or, when there is no picture to show or it cannot be decoded, the
// fallback icon in the primary colour.
Rectangle {
    id: thumb
    // Decode the picture at `imagePath`; when false only the icon is shown.
    required property bool showPicture
    required property string imagePath
    required property string fallbackIcon
    property real side: Metrics.thumbnailDefault

    readonly property bool pictureShown: picture.status === Image.Ready

    implicitWidth: thumb.side
    implicitHeight: thumb.side
    radius: Metrics.radiusThumbnail
    color: FerloxTheme.surfaceContainerHighest
    clip: true

    Image {
        id: picture
        anchors.fill: parent
        visible: thumb.pictureShown
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        sourceSize: Qt.size(Math.ceil(thumb.side * Screen.devicePixelRatio), Math.ceil(thumb.side * Screen.devicePixelRatio))
        source: thumb.showPicture && thumb.imagePath !== ""
                ? "image://thumb/" + encodeURIComponent(thumb.imagePath) : ""
    }

    SymbolIcon {
        anchors.centerIn: parent
        visible: !thumb.pictureShown
        name: thumb.fallbackIcon
        size: thumb.side * 0.5
        color: FerloxTheme.primary
    }
}
