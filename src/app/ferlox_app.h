#pragma once

#include <QQmlApplicationEngine>

namespace ferlox {

// The root application object: the title "Ferlox", the Material style and the home screen.
class FerloxApp {
public:
    static constexpr auto kTitle = "Ferlox";
    // Loads the main window from App's QML module into the engine.
    static bool show(QQmlApplicationEngine &engine);
};

} // namespace ferlox
