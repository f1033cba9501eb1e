#pragma once

#include <QCoroTask>
#include <QString>

namespace ferlox {

// Keeps copies of received photos and videos in the system's media library. This desktop
// build has none: saving does nothing and succeeds.
class MediaLibraryService {
public:
    static const MediaLibraryService &instance();

    QCoro::Task<> saveToLibrary(QString path) const;
};

} // namespace ferlox
