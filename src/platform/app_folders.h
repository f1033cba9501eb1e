#pragma once

#include <QString>

namespace ferlox::platform {

// Name under which the program's folders are kept (application data, temporary files).
inline constexpr auto kApplicationName = "ferlox";

// Gives the process the application identity that the folders below are derived from.
// Called once by every program built on App (the window, the command-line tool, tests).
void configureApplicationIdentity();

// The folder where settings and small state files live (XDG data home).
QString applicationSupportDirectory();
// The folder for temporary files such as diagnostic exports.
QString temporaryDirectory();
// The user's Downloads folder, or empty when the desktop names none.
QString downloadsDirectory();
// The user's documents folder.
QString documentsDirectory();

} // namespace ferlox::platform
