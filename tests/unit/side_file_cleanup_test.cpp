// The receiver's clean-up of side files on a real receive folder: what a finished transfer
// left goes once it is a day old; what a running or paused transfer needs stays; links
// planted among the working files are never followed.
#include "services/storage/side_file_cleanup.h"
#include "test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

using namespace ferlox;
using ferlox::test::writeFile;

namespace {

// The link kinds differ in what they lead to: an ordinary file outside the receive folder, a file
// there that is itself named like a side file, or nothing at all.
enum class Kind { file, folder, linkToOutsideFile, linkToOutsideSideFile, danglingLink };

// The name is relative to the receive folder and may go one level down, as "sub/.inner.meta" does.
// A folder has to come after what it holds, because creating a file inside it would set its time
// back to now.
struct Entry {
    const char *name;
    Kind kind;
    int ageHours; // how long ago the entry itself last changed
};

// Entries are made in the order given. The remaining set lists the folder's top level only, so
// "sub/" stands for the subfolder without naming the file in it.
struct CleanupCase {
    const char *label;
    std::vector<Entry> entries;
    QSet<QString> keysInUse;
    int removed;
    QSet<QString> remaining;
};

// GoogleTest prints a failing parameter with this operator. It must live in the same namespace as
// the struct to be found by argument-dependent lookup.
std::ostream &operator<<(std::ostream &out, const CleanupCase &c)
{
    return out << c.label;
}

// The two ages lie an hour either side of 24, so the seconds a test takes cannot move an entry
// across the limit.
constexpr int kOld = 25;   // hours: past the day a finished transfer's side file is kept
constexpr int kYoung = 23; // hours: within it

// Sets the entry's own times (a link's, not its target's) to hours ago.
void age(const QString &path, int hours)
{
    const auto then = std::chrono::system_clock::now() - std::chrono::hours(hours);
    const timespec at{std::chrono::system_clock::to_time_t(then), 0};
    const timespec times[2] = {at, at};
    // Without AT_SYMLINK_NOFOLLOW the call would age a link's target and leave the link young, and
    // it would fail on a dangling link. A failed assertion here leaves only this helper; the
    // calling test goes on, marked as failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

// The folder's own entries ("name/" for a folder), links not followed.
QSet<QString> entriesOf(const QString &folder)
{
    QSet<QString> names;
    // Hidden is needed for the dot names of the working files, and System for links whose target
    // is missing, which Qt otherwise leaves out.
    const QFileInfoList infos =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : infos)
        names.insert(info.fileName() + (info.isDir() && !info.isSymLink() ? QStringLiteral("/") : QString()));
    return names;
}

class SideFileCleanupTest : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(SideFileCleanupTest, RemovesOnlyTheSideFilesOfTransfersThatAreOver)
{
    const CleanupCase &c = GetParam();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString folder = scratch.filePath(QStringLiteral("received"));
    const QString outsideFile = scratch.filePath(QStringLiteral("outside/target.bin"));
    const QString outsideSideFile = scratch.filePath(QStringLiteral("outside/.k.meta"));
    QDir().mkpath(folder);
    writeFile(outsideFile, "keep me");
    // This names a path inside the receive folder that no case creates, so a clean-up that read
    // through the link would find a side file without its final file.
    writeFile(outsideSideFile, (folder + QStringLiteral("/target.bin")).toUtf8());
    // Both outside files are made old enough to be removed. Were they young, their survival would
    // not show that links are left unfollowed.
    age(outsideFile, kOld);
    age(outsideSideFile, kOld);

    for (const Entry &entry : c.entries) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(entry.name);
        switch (entry.kind) {
        case Kind::file:
            // Whatever its name, an entry holds the path of photo.jpg in this folder. Only the
            // first two cases create that file; in the others the path leads nowhere.
            writeFile(path, (folder + QStringLiteral("/photo.jpg")).toUtf8());
            break;
        case Kind::folder:
            // mkpath also succeeds when the folder is there already, as "sub" is once its inner
            // file has been written.
            ASSERT_TRUE(QDir().mkpath(path));
            break;
        case Kind::linkToOutsideFile:
            ASSERT_TRUE(QFile::link(outsideFile, path));
            break;
        case Kind::linkToOutsideSideFile:
            ASSERT_TRUE(QFile::link(outsideSideFile, path));
            break;
        case Kind::danglingLink:
            ASSERT_TRUE(QFile::link(scratch.filePath(QStringLiteral("outside/missing")), path));
            break;
        }
        // The age is set last, since creating or writing the entry gives it the current time.
        age(path, entry.ageHours);
    }

    EXPECT_EQ(working_files::removeSettledSideFiles(folder, c.keysInUse), c.removed);
    EXPECT_EQ(entriesOf(folder), c.remaining);
    // Nothing outside the receive folder is touched, whatever the links inside lead to.
    EXPECT_TRUE(QFileInfo(outsideFile).isFile());
    EXPECT_TRUE(QFileInfo(outsideSideFile).isFile());
    // The text is read back because a write through a link would leave the file in place with
    // other contents.
    QFile target(outsideFile);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "keep me");
}

// A side file goes only when it is past a day old, its key is not in use and nothing stands at the
// partial file's name. The key of ".k1.Ab12Cd.meta" is k1: with no ".k1.part" there it is removed,
// while ".k2.Ef34Gh.meta" stays because of ".k2.part", which gives a count of 1. Tests are named
// by index, since GoogleTest does not accept the spaces and punctuation of the labels in a name.
INSTANTIATE_TEST_SUITE_P(
    Folders, SideFileCleanupTest,
    ::testing::Values(
        CleanupCase{"a day-old completed transfer's side file goes, its file stays",
                    {{"photo.jpg", Kind::file, kOld}, {".done.meta", Kind::file, kOld}}, {},
                    1, {"photo.jpg"}},
        CleanupCase{"a completed transfer's side file younger than a day stays for the sender's query",
                    {{"photo.jpg", Kind::file, kOld}, {".done.meta", Kind::file, kYoung}}, {},
                    0, {"photo.jpg", ".done.meta"}},
        CleanupCase{"an old side file with a partial file beside it is a paused transfer's and stays",
                    {{".paused.part", Kind::file, kOld}, {".paused.meta", Kind::file, kOld}}, {},
                    0, {".paused.part", ".paused.meta"}},
        CleanupCase{"an old side file whose final file is gone goes too (nothing can resume from it)",
                    {{".gone.meta", Kind::file, kOld}}, {}, 1, {}},
        CleanupCase{"a transfer writing its files right now keeps its side file",
                    {{".busy.meta", Kind::file, kOld}}, {QStringLiteral("busy")}, 0, {".busy.meta"}},
        CleanupCase{"anything standing at the partial file's name keeps the side file, a link included",
                    {{".linked.part", Kind::danglingLink, kOld}, {".linked.meta", Kind::file, kOld}}, {},
                    0, {".linked.part", ".linked.meta"}},
        CleanupCase{"a link planted as a side file stays, and neither it nor its target is followed",
                    {{".k.meta", Kind::linkToOutsideSideFile, kOld}, {".t.meta", Kind::linkToOutsideFile, kOld}}, {},
                    0, {".k.meta", ".t.meta"}},
        CleanupCase{"a side file's leftover of an interrupted write belongs to its key",
                    {{".k1.Ab12Cd.meta", Kind::file, kOld}, {".k2.Ef34Gh.meta", Kind::file, kOld},
                     {".k2.part", Kind::file, kOld}}, {},
                    1, {".k2.Ef34Gh.meta", ".k2.part"}},
        CleanupCase{"partial files, received files named like side files, folders and what they hold stay",
                    {{".alone.part", Kind::file, kOld}, {"notes.meta", Kind::file, kOld},
                     {".x.META", Kind::file, kOld}, {".dir.meta", Kind::folder, kOld},
                     {"sub/.inner.meta", Kind::file, kOld}, {"sub", Kind::folder, kOld}}, {},
                    0, {".alone.part", "notes.meta", ".x.META", ".dir.meta/", "sub/"}}),
    [](const ::testing::TestParamInfo<CleanupCase> &info) { return std::to_string(info.index); });

TEST(SideFileCleanup, AMissingFolderGivesZeroAndIsNotCreated)
{
    QTemporaryDir scratch;
    const QString missing = scratch.filePath(QStringLiteral("not-yet"));
    EXPECT_EQ(working_files::removeSettledSideFiles(missing, {}), 0);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(SideFileCleanup, AReceiveFolderThatIsALinkIsCleanedWhereItLeads)
{
    QTemporaryDir scratch;
    const QString real = scratch.filePath(QStringLiteral("disk/received"));
    const QString linked = scratch.filePath(QStringLiteral("received"));
    writeFile(real + QStringLiteral("/.done.meta"), "x");
    age(real + QStringLiteral("/.done.meta"), kOld);
    ASSERT_TRUE(QFile::link(real, linked));
    // The rule against following links covers the entries inside the folder, not the folder's own
    // path: here the link is resolved and the one old side file behind it is removed.
    EXPECT_EQ(working_files::removeSettledSideFiles(linked, {}), 1);
    EXPECT_TRUE(entriesOf(real).isEmpty());
}

} // namespace
