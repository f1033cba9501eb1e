#pragma once

#include <QSet>
#include <QString>
#include <chrono>

namespace ferlox::working_files {

// A completed transfer's side file stays this long: the sender's confirming status query
// right after the last chunk, and a retry of the same transfer, read the final name from it.
// A retry after that reserves a fresh name, as a new transfer does.
constexpr std::chrono::hours kSettledSideFileAge{24};

// Removes the side files (".K.meta") of the receive folder whose transfer is over: a
// regular file whose last change is older than maxAge, with no partial file (".K.part", of
// any kind) beside it and K not in keysInUse. Whether the final file it names still exists
// does not matter: without a partial file a status query answers from the final file
// alone, and a fresh reservation picks a free name. Only the folder's own entries are
// looked at, and no link among them is followed: a link named like a side file stays, and
// what it leads to is never read or touched. Gives the number removed; a folder that does
// not exist gives 0. Throws FileSystemError when the folder cannot be listed or a side
// file cannot be removed. Runs on any thread; it blocks on the file system.
int removeSettledSideFiles(const QString &folder, const QSet<QString> &keysInUse,
                           std::chrono::seconds maxAge = kSettledSideFileAge);

} // namespace ferlox::working_files
