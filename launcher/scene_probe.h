#pragma once

#include <QQuickWindow>
#include <QString>
#include <QStringList>

namespace ferlox {

// The texts of the visible items of a window, in tree order (labels, buttons, fields).
QStringList visibleSceneTexts(QQuickWindow *window);

// Presses and releases the left mouse button over the centre of the first visible item whose
// text is text, through the window's input events. False when no such item is shown.
bool clickSceneText(QQuickWindow *window, const QString &text);

// For tests of the whole program: when FERLOX_SCENE_PROBE names a folder, the window's
// visible texts are written to scene.txt in it every second and a screenshot to scene.png
// every few seconds, a file "click" put there (holding a text) clicks that text once, and a
// file "close" closes the window as its close button would (close.result: when, in ms since
// the epoch).
// Does nothing when the variable is not set.
void startSceneProbeFromEnvironment(QQuickWindow *window);

class TrayIcon;

// With FERLOX_SCENE_PROBE set: a file "tray" put in that folder (holding a name, e.g.
// "idle") draws the tray's real menu beneath its current icon, as a desktop's panel shows
// them, into tray-menu.png, the icon alone into tray-icon-<name>.png, and the menu's
// entries into tray-menu.txt (one a line), then tray.result.
void startTrayProbeFromEnvironment(TrayIcon &tray);

} // namespace ferlox
