#pragma once

// The folders of received folder sends, made and walked below the receive folder through
// descriptors: each level is opened relative to its parent and never through a link, so a
// link placed anywhere in the receive folder leads nothing outside it.

#include <QString>
#include <QStringList>
#include <utility>

namespace ferlox::received_folders {

// An open folder; closed when it goes.
class FolderHandle {
public:
    FolderHandle() = default;
    explicit FolderHandle(int fd) : _fd(fd) {}
    FolderHandle(FolderHandle &&other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    FolderHandle &operator=(FolderHandle &&other) noexcept;
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;
    ~FolderHandle();
    int fd() const { return _fd; }

private:
    int _fd = -1;
};

// The receive folder itself (which may be a link the user chose, e.g. to another disk).
FolderHandle openReceiveFolder(const QString &folder);
// The folder segments below parent, each level opened without following a link and made
// when missing; a link or anything other than a folder at any level throws FileSystemError.
// shownPath names parent in error texts.
FolderHandle openFolderBelow(int parent, const QStringList &segments, const QString &shownPath);
// Makes the folder name in parent; false when something stands there already.
bool makeFolder(int parent, const QString &name, const QString &shownPath);
// Whether anything (a link too) stands at name in folder.
bool standsIn(int folder, const QString &name);
// The first name of name, "stem-1.ext", "stem-2.ext", … at which nothing stands in folder;
// throws FileSystemError past transfer_names::kMaxUniqueNameAttempts.
QString freeNameIn(int folder, const QString &name, const QString &shownPath);
// Moves from's entry fromName to toName in to without replacing anything; false when
// something stands at toName.
bool moveWithoutReplacing(int from, const QString &fromName, int to, const QString &toName, const QString &shownPath);
// The folders between folder and path's file ("a/b" for folder + "/a/b/f"), split; empty
// for a file directly in folder.
QStringList foldersBetween(const QString &folder, const QString &path);

} // namespace ferlox::received_folders
