/*
 * Looks the program's folders up through QStandardPaths, asking anew on each call.
 */
#include "platform/app_folders.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace ferlox::platform {

// Has to run before applicationSupportDirectory() is asked, because Qt builds AppDataLocation from
// the organization and application names; the other three locations do not depend on them.
void configureApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
}

QString applicationSupportDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString temporaryDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString downloadsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString documentsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace ferlox::platform
