#pragma once

// Names of received files and transfer keys, cleaned from what peers send, and free paths
// for them in the receive folder.

#include <QString>
#include <optional>

namespace ferlox::transfer_names {

// A fresh random id (UUID version 4, no braces).
QString newUuid();
// The ASCII letters, digits, "_" and "-" of an id, in order: what a transfer key is made of.
QString keyCharacters(const QString &id);
// The transfer key of an id a peer sent: its key characters, or a fresh id when it has none.
QString safeTransferId(const std::optional<QString> &id);
// A file name a peer sent, made safe to create in the receive folder: decoded once more,
// no control or invisible characters, no path separators or characters other systems
// forbid, white space folded, never empty, "." or "..", never a working file's name.
QString safeFileName(const std::optional<QString> &name);
// True for the hidden working files of a transfer (".<key>.part", ".<key>.meta").
bool isWorkingFileName(const QString &name);
// The transfer key of the download of a pull offer: "pull-" and the offer id's key characters.
QString pullTransferKey(const QString &offerId);

// Whether anything (a file, a folder, a link, even a dangling one) stands at path; a check
// that fails for another reason than absence throws FileSystemError.
bool entryExists(const QString &path);
// Numbered names tried for one file before giving up: a folder never holds that many
// files of one name, and each try is a look at the file system.
constexpr int kMaxUniqueNameAttempts = 10000;
// The first free path for name in folder ("name", "stem-1.ext", "stem-2.ext", …); throws
// FileSystemError when none of the numbered names up to the bound is free.
QString uniquePath(const QString &folder, const QString &name);

} // namespace ferlox::transfer_names
