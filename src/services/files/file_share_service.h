#pragma once

#include <QCoroTask>
#include <QString>

namespace ferlox {

// Hands one file to the share sheet that the launcher registered as a plug-in.
class FileShareService {
public:
    static const FileShareService &instance();

    // Completes when the share sheet is done: true when the user chose what to do with the
    // file, false when the sheet was closed without a choice. Throws
    // FileSystemError "File does not exist" when there is no file at the path, and a
    // recoverable error when no share sheet is available or the sheet cannot be shown.
    QCoro::Task<bool> share(QString path) const;
};

} // namespace ferlox
