/*
 * Hands out one shared object, built on first use, whose save ignores the path it gets.
 */
#include "services/media/media_library_service.h"

namespace ferlox {

const MediaLibraryService &MediaLibraryService::instance()
{
    static const MediaLibraryService service;
    return service;
}

QCoro::Task<> MediaLibraryService::saveToLibrary(QString path) const
{
    Q_UNUSED(path);
    co_return;
}

} // namespace ferlox
