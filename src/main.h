#pragma once

#include <QQmlApplicationEngine>

namespace ferlox {

// App's entry: registers App's own plug-in implementations (each failure is one warning
// line and start-up goes on), then shows the root object FerloxApp in the engine.
// Returns false when the window could not be created.
bool startApp(QQmlApplicationEngine &engine);

} // namespace ferlox
