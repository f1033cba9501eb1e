import QtQuick
import QtQuick.Controls
import Ferlox

// The program's own file dialog in a window of its own (modal over the main window), for
// desktops where no file-chooser portal answers. Ends once with `accepted` (then
// `selectedPaths` holds the chosen local paths) or `rejected` (also when the window is
// closed).
ApplicationWindow {
    id: window

    property alias startFolder: panel.startFolder
    property alias extensions: panel.extensions
    property alias multiple: panel.multiple
    property alias chooseFolder: panel.chooseFolder
    readonly property alias currentFolder: panel.currentFolder
    readonly property alias selectedPaths: panel.selectedPaths
    readonly property alias panel: panel

    signal accepted()
    signal rejected()

    property bool _answered: false
    function _answer(accepted) {
        if (_answered)
            return
        _answered = true
        if (accepted)
            window.accepted()
        else
            window.rejected()
    }

    width: 720
    height: 520
    minimumWidth: 420
    minimumHeight: 360
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    color: FerloxTheme.surfaceContainerHigh
    font.pixelSize: Math.round(14 * FerloxTheme.textScale)

    onClosing: _answer(false)

    FilePickerPanel {
        id: panel
        anchors.fill: parent
        focus: true
        title: window.title
        startFolder: ""
        onAccepted: {
            window._answer(true)
            window.close()
        }
        onRejected: window.close()
    }
}
