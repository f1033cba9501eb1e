/*
 * Checks how the storage service measures a receive folder, clears its temporary files and deletes
 * single files, using real files in scratch folders. The table-driven test builds a folder from a
 * case, measures it, clears it and measures again, so that the totals, the returned count and the
 * names left on disk must agree. The remaining tests cover folders that are absent, the custom
 * folder setting, refused permissions, running transfers and the splitting of paths. The receive
 * directory service is one instance used by several tests, so a test that changes its setting has
 * to put it back.
 */
#include "services/storage/receive_directory_service.h"
#include "services/storage/storage_management_service.h"
#include "test_support.h"
#include "test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

using namespace ferlox;
using ferlox::test::writeFileOfSize;

namespace {

constexpr uid_t kNobody = 65534; // the unprivileged user the checks that root would pass run as

// Every file and folder below root, as paths relative to it ("sub/" for a folder).
QSet<QString> contentsOf(const QString &root)
{
    QSet<QString> result;
    // Subdirectories makes the iterator go down into real folders, but without FollowSymlinks it
    // does not enter linked ones.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // isDir follows links, so a link to a folder needs the second check to be listed without a
        // slash. The link "folder.part" is therefore expected under just that name.
        result.insert(QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() ? relative + QLatin1Char('/') : relative);
    }
    return result;
}

// The name may hold a subfolder, as in "sub/.y.part", or a backslash, which is an ordinary
// character in a Unix file name.
struct Entry {
    QString name;
    qint64 bytes;
};

struct Link {
    QString name;
    QString target; // relative to the test's scratch folder outside the receive folder
};

// The numbers are given by position: bytes of finished files, bytes of temporary files, the two
// counts in the same order, then what clearing returns. In the first case "10, 50, 1, 2, 2" means
// a.jpg with 10 bytes, the two working files with 20 + 30 = 50, one finished file, two temporary
// ones, and two cleared.
struct FolderCase {
    const char *label;
    std::vector<Entry> files;
    std::vector<Link> links;
    qint64 fileBytes;
    qint64 temporaryBytes;
    int fileCount;
    int temporaryFileCount;
    int cleared;
    QSet<QString> remaining;
};

std::ostream &operator<<(std::ostream &out, const FolderCase &c)
{
    return out << c.label;
}

class StorageFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(StorageFolderTest, MeasuresAndCleansOnlyTheFoldersOwnTemporaryFiles)
{
    const FolderCase &c = GetParam();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString folder = scratch.filePath(QStringLiteral("received"));
    QDir().mkpath(folder);
    // The 40 bytes differ from every size used inside the folder, so a link's share of a total can
    // be recognised.
    writeFileOfSize(scratch.filePath(QStringLiteral("outside/target.bin")), 40);
    QDir().mkpath(scratch.filePath(QStringLiteral("outside/folder")));
    for (const Entry &entry : c.files)
        writeFileOfSize(folder + QLatin1Char('/') + entry.name, entry.bytes);
    // Links are made whether or not their target exists; "nowhere.part" relies on that.
    for (const Link &link : c.links)
        ASSERT_TRUE(QFile::link(scratch.filePath(link.target), folder + QLatin1Char('/') + link.name));

    const StorageManagementService service(ReceiveDirectoryService::instance(), folder);
    // waitFor runs the event loop until the task has finished and then hands over its result.
    const StorageUsage usage = QCoro::waitFor(service.usage());
    EXPECT_EQ(usage.directoryPath, folder);
    EXPECT_EQ(usage.fileBytes, c.fileBytes);
    EXPECT_EQ(usage.temporaryBytes, c.temporaryBytes);
    EXPECT_EQ(usage.fileCount, c.fileCount);
    EXPECT_EQ(usage.temporaryFileCount, c.temporaryFileCount);

    // The returned count and the listing are checked separately: the count alone would not show
    // that the right files went.
    EXPECT_EQ(QCoro::waitFor(service.clearTemporaryFiles()), c.cleared);
    EXPECT_EQ(contentsOf(folder), c.remaining);
    // Links are removed themselves; what they lead to is never touched.
    EXPECT_EQ(QFileInfo(scratch.filePath(QStringLiteral("outside/target.bin"))).size(), 40);

    // Measuring again shows that nothing still counted as temporary is left and that clearing did
    // not change the finished totals.
    const StorageUsage after = QCoro::waitFor(service.usage());
    EXPECT_EQ(after.temporaryFileCount, 0);
    EXPECT_EQ(after.temporaryBytes, 0);
    EXPECT_EQ(after.fileCount, c.fileCount);
    EXPECT_EQ(after.fileBytes, c.fileBytes);
}

// Some files belong to neither total: ".done.meta" with its 30 bytes has no partial file beside
// it, so that case expects 10 finished and 20 + 5 = 25 temporary bytes, and the file stays. In the
// link case own.jpg and linked.jpg give 3 + 40 = 43 finished bytes and ".linked.part" gives 40
// temporary ones, while the links to a missing file and to a folder count nowhere and are kept.
INSTANTIATE_TEST_SUITE_P(
    Folders, StorageFolderTest,
    ::testing::Values(
        FolderCase{"finished file and an interrupted transfer",
                   {{"a.jpg", 10}, {".x.part", 20}, {".x.meta", 30}}, {},
                   10, 50, 1, 2, 2, {"a.jpg"}},
        FolderCase{"empty folder", {}, {}, 0, 0, 0, 0, 0, {}},
        FolderCase{"suffixes other than lower-case .part and .meta are finished",
                   {{"notes.PART", 7}, {"b.Meta", 3}, {"c.part.jpg", 4}, {"partial", 1}, {"d.metadata", 2}}, {},
                   17, 0, 5, 0, 0, {"notes.PART", "b.Meta", "c.part.jpg", "partial", "d.metadata"}},
        FolderCase{"a finished transfer's side file (no partial file beside it) is neither temporary nor finished",
                   {{"a.jpg", 10}, {".done.meta", 30}, {".run.part", 20}, {".run.meta", 5}}, {},
                   10, 25, 1, 2, 2, {"a.jpg", ".done.meta"}},
        FolderCase{"bare suffixes: the partial file is temporary, the side file has none beside it",
                   {{".part", 5}, {".meta", 6}}, {}, 0, 5, 0, 1, 1, {".meta"}},
        FolderCase{"received files named like working files but without the dot are finished",
                   {{"movie.part", 4}, {"notes.meta", 2}, {".k.part", 1}}, {},
                   6, 1, 2, 1, 1, {"movie.part", "notes.meta"}},
        FolderCase{"subfolders are neither measured nor cleaned",
                   {{"c.bin", 1}, {"sub/.y.part", 100}, {"sub/.y.meta", 9}, {"sub/z.jpg", 5}, {"sub.part/q", 3}}, {},
                   1, 0, 1, 0, 0, {"c.bin", "sub/", "sub/.y.part", "sub/.y.meta", "sub/z.jpg", "sub.part/", "sub.part/q"}},
        FolderCase{"a backslash in a name starts the entry's name",
                   {{"report.part\\final", 8}, {"old\\.meta", 2}}, {},
                   8, 2, 1, 1, 1, {"report.part\\final"}},
        FolderCase{"links count as what they lead to",
                   {{"own.jpg", 3}},
                   {{"linked.jpg", "outside/target.bin"}, {".linked.part", "outside/target.bin"},
                    {"nowhere.part", "outside/missing.bin"}, {"folder.part", "outside/folder"}},
                   43, 40, 2, 1, 1, {"own.jpg", "linked.jpg", "nowhere.part", "folder.part"}}),
    [](const ::testing::TestParamInfo<FolderCase> &info) { return std::to_string(info.index); });

TEST(StorageManagementTest, MissingFolderGivesZeroTotalsAndIsNotCreated)
{
    QTemporaryDir scratch;
    const QString missing = scratch.filePath(QStringLiteral("not-yet"));
    const QString plainFile = scratch.filePath(QStringLiteral("plain"));
    writeFileOfSize(plainFile, 12);

    // A plain file standing at the folder's path is treated like a missing folder: its 12 bytes
    // are not counted and it is not deleted.
    for (const QString &folder : {missing, plainFile}) {
        SCOPED_TRACE(folder.toStdString());
        const StorageManagementService service(ReceiveDirectoryService::instance(), folder);
        EXPECT_EQ(QCoro::waitFor(service.usage()), (StorageUsage{folder, 0, 0, 0, 0}));
        EXPECT_EQ(QCoro::waitFor(service.clearTemporaryFiles()), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_TRUE(QFileInfo(plainFile).isFile());

    // Without an override the default receive folder is used, and it is not created either.
    const StorageManagementService service(ReceiveDirectoryService::instance());
    const QString expected = QCoro::waitFor(ReceiveDirectoryService::instance().receiveDirectory());
    // The check needs the default folder to be absent beforehand; a test that created it and left
    // it there would stop this one here.
    ASSERT_FALSE(QFileInfo::exists(expected));
    EXPECT_EQ(QCoro::waitFor(service.receiveDirectory()), expected);
    EXPECT_EQ(QCoro::waitFor(service.usage()), (StorageUsage{expected, 0, 0, 0, 0}));
    EXPECT_EQ(QCoro::waitFor(service.clearTemporaryFiles()), 0);
    EXPECT_FALSE(QFileInfo::exists(expected));
}

TEST(StorageManagementTest, FollowsTheCustomReceiveFolder)
{
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("chosen"));
    const auto &directories = ReceiveDirectoryService::instance();
    // No folder is passed to the service below, so it has to learn the path from this setting.
    QCoro::waitFor(directories.setCustomDirectoryPath(folder));
    writeFileOfSize(folder + QStringLiteral("/b.mov"), 25);
    writeFileOfSize(folder + QStringLiteral("/.b.part"), 5);

    const StorageManagementService service(directories);
    EXPECT_EQ(QCoro::waitFor(service.receiveDirectory()), folder);
    EXPECT_EQ(QCoro::waitFor(service.usage()), (StorageUsage{folder, 25, 5, 1, 1}));
    EXPECT_EQ(QCoro::waitFor(service.clearTemporaryFiles()), 1);
    EXPECT_EQ(contentsOf(folder), QSet<QString>{QStringLiteral("b.mov")});

    // Other tests use the same instance. Left set, the path would point into a scratch folder that
    // is deleted at the end of this test, and checks of the default folder would get it instead.
    QCoro::waitFor(directories.clearCustomDirectoryPath());
}

TEST(StorageManagementTest, DeleteFileRemovesOnlyFiles)
{
    QTemporaryDir scratch;
    const QString file = scratch.filePath(QStringLiteral("photo.jpg"));
    const QString folder = scratch.filePath(QStringLiteral("album"));
    const QString target = scratch.filePath(QStringLiteral("target.bin"));
    const QString link = scratch.filePath(QStringLiteral("link.bin"));
    writeFileOfSize(file, 4);
    writeFileOfSize(folder + QStringLiteral("/inside.jpg"), 4);
    writeFileOfSize(target, 4);
    ASSERT_TRUE(QFile::link(target, link));
    const StorageManagementService service(ReceiveDirectoryService::instance(), scratch.path());

    EXPECT_TRUE(QCoro::waitFor(service.deleteFile(file)));
    EXPECT_FALSE(QFileInfo::exists(file));
    // Deleting what is already gone gives false, not an error; so does a path that never existed,
    // and so does a folder, whose contents stay.
    EXPECT_FALSE(QCoro::waitFor(service.deleteFile(file)));
    EXPECT_FALSE(QCoro::waitFor(service.deleteFile(scratch.filePath(QStringLiteral("never-there")))));
    EXPECT_FALSE(QCoro::waitFor(service.deleteFile(folder)));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/inside.jpg")));

    EXPECT_TRUE(QCoro::waitFor(service.deleteFile(link)));
    // isSymLink looks at the link itself, so it shows that the link was removed and not merely
    // left dangling.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(target).isFile());
}

TEST(StorageManagementTest, RefusalsOfTheFileSystemAreReported)
{
    // Straight under /tmp: nobody (below) must reach it.
    QTemporaryDir scratch(QStringLiteral("/tmp/ferlox-refusals-XXXXXX"));
    const QString folder = scratch.filePath(QStringLiteral("received"));
    writeFileOfSize(folder + QStringLiteral("/a.jpg"), 1);
    writeFileOfSize(folder + QStringLiteral("/.a.part"), 1);
    const StorageManagementService service(ReceiveDirectoryService::instance(), folder);
    // The temporary folder can be removed only with its permissions restored. Guards run in
    // reverse order of declaration: first the user is switched back, then the permissions are
    // restored, and the scratch folder is deleted last.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    // Root may do whatever the permissions say: as root the checks run as nobody, who owns
    // the folder (the effective user changes for every thread, the pool's too).
    const bool root = ::geteuid() == 0;
    if (root) {
        // The scratch folder is included because a temporary directory is open to its owner only.
        // Owning the receive folder also lets the unprivileged user change its permissions below.
        for (const QString &path : {scratch.path(), folder, folder + QStringLiteral("/a.jpg"), folder + QStringLiteral("/.a.part")})
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kNobody, kNobody), 0) << path.toStdString();
        ASSERT_EQ(::seteuid(kNobody), 0);
    }
    // Only the effective user was changed, so the process may still return to root.
    const auto backToRoot = qScopeGuard([&] {
        if (root)
            EXPECT_EQ(::seteuid(0), 0);
    });

    QFile::setPermissions(folder, QFileDevice::ExeOwner);
    // The folder holds two files, so a listing with names in it means that the permissions do not
    // bind this user. After the switch away from root that would be a failure; for an ordinary
    // start the test is skipped.
    if (QDir(folder).isReadable() && !QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty()) {
        ASSERT_FALSE(root) << "nobody can list a folder without read permission";
        GTEST_SKIP() << "permissions are not enforced for this user";
    }

    // The folder cannot be listed.
    EXPECT_EQ(test::errorOf(service.usage()).value_or("").rfind("Cannot list folder " + folder.toStdString(), 0), 0u);
    // Clearing must report an error here, since a result of 0 would look the same as a folder that
    // is empty or missing.
    EXPECT_TRUE(test::errorOf(service.clearTemporaryFiles()).has_value());

    // Names can be listed, but sizes cannot be asked for.
    QFile::setPermissions(folder, QFileDevice::ReadOwner);
    // The read permission covers only the names; asking for a file's size also needs the execute
    // permission on the folder.
    EXPECT_TRUE(test::errorOf(service.usage()).has_value());

    // Files can be seen but not deleted.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Searching backwards from position 0 tests whether the message starts with this text. Without
    // an error the empty default does not match, so the check fails. Deleting needs write
    // permission on the folder, whatever the file's own permissions are.
    EXPECT_EQ(test::errorOf(service.clearTemporaryFiles()).value_or("").rfind("Cannot delete", 0), 0u);
    // A refused delete is an error, unlike the false given for a file that is not there.
    EXPECT_TRUE(test::errorOf(service.deleteFile(folder + QStringLiteral("/a.jpg"))).has_value());
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/.a.part")));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/a.jpg")));
}

// The working files of a transfer that is writing them are left alone; others go.
TEST(StorageManagementTest, ClearingSkipsTheWorkingFilesOfRunningTransfers)
{
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("received"));
    for (const char *name : {".busy.part", ".busy.meta", ".busy.Ab12Cd.meta", ".idle.part", ".idle.meta"})
        writeFileOfSize(folder + QLatin1Char('/') + QLatin1String(name), 3);
    StorageManagementService service(ReceiveDirectoryService::instance(), folder);
    // The callback receives the key, not the file name: "busy" covers ".busy.part", ".busy.meta"
    // and also ".busy.Ab12Cd.meta".
    service.setKeyInUse([](const QString &key) { return key == QLatin1String("busy"); });
    // Two of the five files go, ".idle.part" and ".idle.meta"; the three with the busy key stay.
    EXPECT_EQ(QCoro::waitFor(service.clearTemporaryFiles()), 2);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({".busy.Ab12Cd.meta", ".busy.meta", ".busy.part"}));
}

TEST(StorageManagementTest, EntryNameFollowsEitherSeparator)
{
    // A backslash takes precedence: the name is what follows the last one, even if a slash comes
    // later, so "/recv\dir/c.jpg" gives "dir/c.jpg". Only a path without a backslash is cut at its
    // last slash, and one with neither is returned whole.
    const std::vector<std::pair<QString, QString>> cases{
        {"C:\\Received\\a.part", "a.part"},
        {"/recv/mixed\\b.meta", "b.meta"},
        {"/recv\\dir/c.jpg", "dir/c.jpg"},
        {"/recv/d.part", "d.part"},
        {"plain.meta", "plain.meta"},
    };
    for (const auto &[path, name] : cases)
        EXPECT_EQ(StorageManagementService::_entryName(path), name) << path.toStdString();
}

} // namespace
