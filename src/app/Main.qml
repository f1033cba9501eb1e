import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ferlox

ApplicationWindow {
    id: window
    width: 1200
    height: 800
    visible: true
    title: "Ferlox"

    color: FerloxTheme.surface

    // The Material style follows the generated scheme of the desktop's light or dark setting.
    Material.theme: FerloxTheme.dark ? Material.Dark : Material.Light
    Material.primary: FerloxTheme.primary
    Material.accent: FerloxTheme.primary
    Material.background: FerloxTheme.surface
    Material.foreground: FerloxTheme.onSurface
    // Every control's text at the desktop's clamped text scale, from the style's body size.
    // Plain Text items take the application font, which is scaled the same way.
    font.pixelSize: Math.round(14 * FerloxTheme.textScale)

    DevicesPage {
        anchors.fill: parent
    }
}
