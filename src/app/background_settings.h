#pragma once

#include <QString>

namespace ferlox {

// How the program runs beside its window, kept in background.json in the application support
// folder. Every key is optional: a missing file or key means the default, so older files
// and copies that do not know a key read unchanged.
struct BackgroundSettings {
    // Closing the window hides it; the program keeps receiving (on by default).
    bool runInBackground = true;
    // The program starts (window hidden) when the user logs in.
    bool startAtLogin = false;
    // The notification that the program keeps running was shown once already.
    bool backgroundNoticeShown = false;

    // The stored settings, or the defaults where the file or a key is missing or unreadable.
    static BackgroundSettings load();
    // Writes every key; a file that was there but could not be read is kept beside as
    // background.json.corrupt first. False when the file cannot be written.
    bool save() const;

    static QString filePath();
};

} // namespace ferlox
