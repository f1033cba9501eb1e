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

// Bounds of the folder a file travels in (the `path` parameter), after cleaning. A deeper
// or longer folder is refused, not cut, so that two files never meet in a shortened one.
// Levels below the receive folder: more than any tree people send, few enough that the
// folders are opened level by level on every file.
constexpr int kMaxFolderDepth = 32;
// UTF-8 bytes of the cleaned folder path (each segment and its "/"): with the receive folder
// and a file name the whole path stays within the system's 4096.
constexpr qsizetype kMaxFolderPathBytes = 2048;
// UTF-8 bytes of one folder name: the file system's limit for a name, less the room of a
// "-n" suffix.
constexpr qsizetype kMaxFolderNameBytes = 240;
// Characters kept of a batch id: a UUID has 36.
constexpr qsizetype kMaxBatchIdLength = 64;
// The folder a peer named for a file, as segments cleaned like file names; empty, "." and
// ".." segments dropped (a "/" at the start counts for nothing; a backslash is no separator).
// Empty for none; no value when the folder breaks a bound.
std::optional<QStringList> safeFolderSegments(const std::optional<QString> &path);
// Why a folder that breaks one of those bounds is refused.
QString folderOutOfBoundsText();
// The batch id a peer sent, as key characters (empty for none).
QString safeBatchId(const std::optional<QString> &batch);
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
// The n-th numbered form of a file name: name itself for 0, else "stem-n.ext" (a name
// that starts with its only dot has no extension).
QString numberedName(const QString &name, int n);
// The first free path for name in folder ("name", "stem-1.ext", "stem-2.ext", …); throws
// FileSystemError when none of the numbered names up to the bound is free.
QString uniquePath(const QString &folder, const QString &name);

} // namespace ferlox::transfer_names
