#pragma once

#include <QCoroTask>
#include <QString>

namespace ferlox {

// Hands one file to the share sheet that the launcher registered as a plug-in.
class FileShareService {
public:
    static const FileShareService &instance();

    // Completes when the share sheet is done, whether or not the user shared. Throws
    // FileSystemError "File does not exist" when there is no file at the path, and a
    // recoverable error when no share sheet is available or the sheet cannot be shown.
    QCoro::Task<> share(QString path) const;
};

} // namespace ferlox
