#pragma once

#include "quit_confirmation.h"

#include <QPoint>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QRect>
#include <QSize>
#include <optional>

namespace ferlox {

// How the main window first appears: its title, size and position.
struct WindowDescription {
    const char *title;
    QSize size;
    std::optional<QPoint> position; // no value: centred on the primary screen
    QSize minimumSize;
};

inline const WindowDescription kMainWindowDescription{"Ferlox", QSize(1200, 800), std::nullopt, QSize(400, 560)};

// The frame a description gives on a screen of the given available area.
QRect frameFor(const WindowDescription &description, const QRect &available);

// The main window: starts App in the engine (App registers its own plug-ins and loads its
// root window), gives that window the description's frame and title, asks before it closes
// while a transfer runs, then registers the native plug-ins.
class MainWindow {
public:
    MainWindow(QQmlApplicationEngine &engine, const WindowDescription &description);

    // False when App could not create its window. Not shown: the window is made (and App
    // runs) but stays unmapped until it is shown.
    bool open(bool shown = true);
    QQuickWindow *window() const { return _window; }
    // The question before the window closes during a transfer; null before open.
    QuitConfirmation *quitConfirmation() const { return _quitConfirmation; }

private:
    QQmlApplicationEngine &_engine;
    const WindowDescription &_description;
    QPointer<QQuickWindow> _window;
    QPointer<QuitConfirmation> _quitConfirmation;
};

} // namespace ferlox
