#pragma once

#include <QCoroTask>
#include <QString>

namespace ferlox {

// Keeps copies of received photos and videos in the system photo library. Desktops have
// none, so here it does nothing.
class MediaLibraryService {
public:
    static const MediaLibraryService &instance();

    // Completes at once without effect; never fails.
    QCoro::Task<> saveToLibrary(QString path) const;
};

} // namespace ferlox
