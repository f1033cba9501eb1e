#pragma once

#include <QQmlApplicationEngine>

namespace ferlox {

// The root application object: the title "Ferlox", the Material style, the generated themes
// (through the FerloxTheme singleton), the clamped text scale and the home screen.
class FerloxApp {
public:
    static constexpr auto kTitle = "Ferlox";
    // Loads the main window from App's QML module into the engine.
    static bool show(QQmlApplicationEngine &engine);
    // Registers the C++ types of the QML module Ferlox (the theme singleton, the controller)
    // once per process; an engine that loads the module's files needs them first.
    static void registerTypes();

private:
    // Keeps the application font at the desktop's text scale, clamped by the theme.
    static void followTextScale(QQmlEngine &engine);
};

} // namespace ferlox
