#include "platform/plugin_registry.h"
#include "services/files/file_opener_service.h"
#include "services/files/file_share_service.h"
#include "services/media/media_library_service.h"
#include "support/errors.h"
#include "test_support.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

using namespace ferlox;
using ferlox::test::writeFile;

namespace {

// The kind of recoverable error the task ended with; no value when it completed.
template <typename T>
std::optional<RecoverableError::Kind> recoverableKindOf(QCoro::Task<T> task)
{
    try {
        // Waiting rethrows what the task threw. Only a RecoverableError is turned into a kind;
        // another exception type leaves this function and fails the test.
        test::wait(std::move(task));
    } catch (const RecoverableError &e) {
        return e.kind();
    }
    return std::nullopt;
}

// Records what reveal asks of the desktop.
class RecordingLauncher : public DesktopLauncher {
public:
    bool fileManagerAnswers = true;
    std::optional<QString> startFailure;

    struct Call {
        QString name;
        QStringList arguments;
        // Lets whole call lists be compared with EXPECT_EQ, so a missing, extra or reordered call
        // fails the test.
        bool operator==(const Call &) const = default;
    };
    std::vector<Call> calls;

    QCoro::Task<bool> callFileManager(QString method, QStringList uris) override
    {
        // The "dbus:" and "run:" prefixes let both kinds of request share one list, which
        // preserves the order in which they were made.
        calls.push_back({QStringLiteral("dbus:") + method, uris});
        co_return fileManagerAnswers;
    }
    QCoro::Task<> runCommand(QString program, QStringList arguments) override
    {
        // Recorded before the possible throw, so a command that fails to start still appears in
        // the list.
        calls.push_back({QStringLiteral("run:") + program, arguments});
        if (startFailure)
            throw FileSystemError(*startFailure);
        co_return;
    }
};

// GoogleTest uses this to print calls in failure messages. Arguments are joined with '|' rather
// than a space, so an argument containing spaces still reads as one.
std::ostream &operator<<(std::ostream &out, const RecordingLauncher::Call &call)
{
    return out << call.name.toStdString() << ' ' << call.arguments.join(QLatin1Char('|')).toStdString();
}

enum class Target { File, Folder, Missing };

struct RevealCase {
    const char *label;
    Target target;
    bool fileManagerAnswers;
};

// Prints the label as the parameter's value, which identifies a failing case because the generated
// test names are only numbers.
std::ostream &operator<<(std::ostream &out, const RevealCase &c)
{
    return out << c.label;
}

class RevealTest : public ::testing::TestWithParam<RevealCase> {};

// Each case predicts the file manager request and the fallback command, then compares both with
// what was recorded.
TEST_P(RevealTest, AsksTheFileManagerAndFallsBackToTheFolder)
{
    const RevealCase &c = GetParam();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString base = scratch.path();
    // Names that need escaping in a URI and would mean something to a shell.
    const QString folder = base + QStringLiteral("/my album");
    QDir().mkpath(folder);
    // In the expected URI the space becomes %20, '#' becomes %23 and '%' becomes %25, while ';',
    // '$' and the parentheses stay as they are. The fallback command gets plain, unescaped paths
    // instead.
    const QString file = folder + QStringLiteral("/a b#1%;$(x).jpg");
    writeFile(file);
    const QString missing = folder + QStringLiteral("/gone.jpg");

    QString path;
    RecordingLauncher::Call dbus;
    RecordingLauncher::Call fallback{QStringLiteral("run:xdg-open"), {}};
    switch (c.target) {
    case Target::File:
        path = file;
        dbus = {QStringLiteral("dbus:ShowItems"), {QStringLiteral("file://") + base + QStringLiteral("/my%20album/a%20b%231%25;$(x).jpg")}};
        // The fallback for a file is its containing folder, since xdg-open on the file itself
        // would open the file rather than show where it is.
        fallback.arguments = QStringList{folder};
        break;
    case Target::Folder:
        path = folder;
        dbus = {QStringLiteral("dbus:ShowFolders"), {QStringLiteral("file://") + base + QStringLiteral("/my%20album")}};
        fallback.arguments = QStringList{folder};
        break;
    case Target::Missing:
        // This path is never created, so the service cannot classify it as a file: it is requested
        // through ShowFolders, and the fallback receives the path itself, not its parent.
        path = missing;
        dbus = {QStringLiteral("dbus:ShowFolders"), {QStringLiteral("file://") + base + QStringLiteral("/my%20album/gone.jpg")}};
        fallback.arguments = QStringList{missing};
        break;
    }

    auto launcher = std::make_shared<RecordingLauncher>();
    launcher->fileManagerAnswers = c.fileManagerAnswers;
    const FileOpenerService service(launcher);
    EXPECT_EQ(test::errorOf(service.reveal(path)), std::nullopt);

    // The file manager is expected first in both variants; the fallback follows only when it did
    // not answer.
    std::vector<RecordingLauncher::Call> expected{dbus};
    if (!c.fileManagerAnswers)
        expected.push_back(fallback);
    EXPECT_EQ(launcher->calls, expected);
}

// Tests are named by index because GoogleTest names allow no spaces, which the labels contain.
INSTANTIATE_TEST_SUITE_P(
    Targets, RevealTest,
    ::testing::Values(RevealCase{"file shown selected", Target::File, true},
                      RevealCase{"folder opened", Target::Folder, true},
                      RevealCase{"missing path opened as a folder", Target::Missing, true},
                      RevealCase{"file without file manager opens its folder", Target::File, false},
                      RevealCase{"folder without file manager", Target::Folder, false},
                      RevealCase{"missing path without file manager", Target::Missing, false}),
    [](const ::testing::TestParamInfo<RevealCase> &info) { return std::to_string(info.index); });

TEST(FileOpenerTest, FailsOnlyWhenTheCommandCannotStart)
{
    QTemporaryDir scratch;
    auto launcher = std::make_shared<RecordingLauncher>();
    launcher->fileManagerAnswers = false;
    launcher->startFailure = QStringLiteral("Cannot start xdg-open: No such file or directory");
    const FileOpenerService service(launcher);
    EXPECT_EQ(recoverableKindOf(service.reveal(scratch.path())), RecoverableError::Kind::FileSystem);
    EXPECT_EQ(test::errorOf(service.reveal(scratch.path())), "Cannot start xdg-open: No such file or directory");

    // When the file manager answers, no command is run at all.
    launcher->fileManagerAnswers = true;
    // The two failing reveals above left their calls in the list; without clearing it, the count
    // below would include them.
    launcher->calls.clear();
    EXPECT_EQ(test::errorOf(service.reveal(scratch.path())), std::nullopt);
    EXPECT_EQ(launcher->calls.size(), 1u);
}

TEST(SystemDesktopLauncherTest, RunsCommandsWithoutAShell)
{
    QTemporaryDir scratch;
    SystemDesktopLauncher launcher;
    // A shell would split this name or run parts of it. Passed as a single argument, it yields
    // exactly one file with this literal name, which the listing below confirms.
    const QString odd = scratch.filePath(QStringLiteral("a b;touch injected $(touch sub) `x` 'q' \"d\" |&.txt"));
    EXPECT_EQ(test::errorOf(launcher.runCommand(QStringLiteral("touch"), {odd})), std::nullopt);
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::Files), QStringList{QFileInfo(odd).fileName()});

    // The exit status is not an error.
    EXPECT_EQ(test::errorOf(launcher.runCommand(QStringLiteral("false"), {})), std::nullopt);

    const auto error = test::errorOf(launcher.runCommand(scratch.filePath(QStringLiteral("no-such-program")), {}));
    // Stops here when there is no error, because the next check dereferences it.
    ASSERT_TRUE(error.has_value());
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // system's own wording open.
    EXPECT_EQ(error->rfind("Cannot start ", 0), 0u) << *error;
    EXPECT_EQ(recoverableKindOf(launcher.runCommand(scratch.filePath(QStringLiteral("no-such-program")), {})),
              RecoverableError::Kind::FileSystem);
}

TEST(SystemDesktopLauncherTest, NoSessionBusMeansNoFileManager)
{
    QTemporaryDir scratch;
    // Points the session bus at a socket inside the fresh scratch folder that nothing creates, so
    // no bus can be reached there. The call must then report false rather than throw.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(scratch.filePath(QStringLiteral("no-bus"))));
    SystemDesktopLauncher launcher;
    EXPECT_FALSE(QCoro::waitFor(launcher.callFileManager(QStringLiteral("ShowFolders"),
                                                         {QUrl::fromLocalFile(scratch.path()).toString()})));
}

class RecordingShareSheet : public platform::ShareSheetPlugin {
public:
    QStringList shared;
    std::optional<QString> failure;

    QCoro::Task<bool> shareFile(QString path) override
    {
        // Recorded before the possible throw, so an empty list proves the sheet was never asked.
        shared.append(path);
        if (failure)
            throw FileSystemError(*failure);
        co_return true;
    }
};

class FileShareTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The registry outlives each test, so a sheet left behind would be found by the test that
        // expects none. This also runs for that test, where nothing was registered.
        platform::PluginRegistry::instance().unregisterPlugin(QString::fromLatin1(platform::ShareSheetPlugin::kName));
    }

    // The registry and the caller share the sheet, so a test can change its failure or read its
    // list after registering it.
    std::shared_ptr<RecordingShareSheet> registerSheet()
    {
        auto sheet = std::make_shared<RecordingShareSheet>();
        platform::PluginRegistry::instance().registerPlugin<platform::ShareSheetPlugin>(
            QString::fromLatin1(platform::ShareSheetPlugin::kName), sheet);
        return sheet;
    }

    QTemporaryDir scratch;
};

TEST_F(FileShareTest, HandsTheFileToTheShareSheet)
{
    const QString file = scratch.filePath(QStringLiteral("clip one.mp4"));
    writeFile(file);
    const auto sheet = registerSheet();
    EXPECT_EQ(test::errorOf(FileShareService::instance().share(file)), std::nullopt);
    EXPECT_EQ(sheet->shared, QStringList{file});

    // A sheet that cannot be shown fails the share with its own error.
    sheet->failure = QStringLiteral("Share sheet cannot be shown");
    EXPECT_EQ(test::errorOf(FileShareService::instance().share(file)), "Share sheet cannot be shown");
}

TEST_F(FileShareTest, MissingFileFailsBeforeAnySheet)
{
    const auto sheet = registerSheet();
    QDir().mkpath(scratch.filePath(QStringLiteral("folder")));
    // A path that does not exist and a folder are refused alike, with the same message.
    for (const QString &path : {scratch.filePath(QStringLiteral("gone.jpg")), scratch.filePath(QStringLiteral("folder"))}) {
        EXPECT_EQ(test::errorOf(FileShareService::instance().share(path)), "File does not exist");
        EXPECT_EQ(recoverableKindOf(FileShareService::instance().share(path)), RecoverableError::Kind::FileSystem);
    }
    // A working sheet was registered, so an empty list shows that the path is checked before the
    // sheet is used.
    EXPECT_TRUE(sheet->shared.isEmpty());
}

TEST_F(FileShareTest, WithoutAShareSheetFailsClearly)
{
    const QString file = scratch.filePath(QStringLiteral("a.jpg"));
    // The file has to exist, or the share would end with "File does not exist" before the lack of
    // a sheet mattered.
    writeFile(file);
    EXPECT_EQ(test::errorOf(FileShareService::instance().share(file)), "No share sheet is available");
    EXPECT_TRUE(recoverableKindOf(FileShareService::instance().share(file)).has_value());
}

TEST(MediaLibraryTest, SavingDoesNothingAndSucceeds)
{
    QTemporaryDir scratch;
    const QString file = scratch.filePath(QStringLiteral("photo.jpg"));
    writeFile(file);
    EXPECT_EQ(test::errorOf(MediaLibraryService::instance().saveToLibrary(file)), std::nullopt);
    // A missing file succeeds too, so saving does not depend on the path being present.
    EXPECT_EQ(test::errorOf(MediaLibraryService::instance().saveToLibrary(scratch.filePath(QStringLiteral("gone.jpg")))),
              std::nullopt);
    // Hidden entries and folders are listed as well, so anything the save left beside the photo
    // would show up here.
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("photo.jpg")});
}

} // namespace
