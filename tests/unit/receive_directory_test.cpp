/*
 * Checks how the receive folder is chosen, stored and cleared, by running the service against a
 * real settings file and real folders. The tests share the one file that _settingsFile() names, so
 * the fixture deletes it before each of them and a test that needs content writes it itself.
 * Results are awaited with QCoro::waitFor where a call should succeed, while test::errorOf turns a
 * failure into a value the test can inspect.
 */
#include "platform/app_folders.h"
#include "services/storage/receive_directory_service.h"
#include "test_support.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <unistd.h>

using namespace ferlox;

namespace {

class ReceiveDirectory : public ::testing::Test {
protected:
    // Removing a file that does not exist just returns false, so this also works on a first run.
    // The service object outlives each test; only its file is reset.
    void SetUp() override { QFile::remove(ReceiveDirectoryService::_settingsFile()); }
    static const ReceiveDirectoryService &service() { return ReceiveDirectoryService::instance(); }
    static QString defaultFolder()
    {
        // Built with the service's own helpers, so comparing against it shows which folder was
        // chosen; the literal location is pinned separately in DefaultIsFerloxReceivedInDownloads.
        return ReceiveDirectoryService::_joinPath(ReceiveDirectoryService::_defaultBaseDirectory(),
                                                  QStringLiteral("FerloxReceived"));
    }
    static void writeSettings(const QByteArray &content)
    {
        test::writeFile(ReceiveDirectoryService::_settingsFile(), content);
    }
};

} // namespace

TEST_F(ReceiveDirectory, JoinPathNeverDoublesTheSeparator)
{
    EXPECT_EQ(ReceiveDirectoryService::_joinPath(QStringLiteral("/a/b"), QStringLiteral("x")), QStringLiteral("/a/b/x"));
    EXPECT_EQ(ReceiveDirectoryService::_joinPath(QStringLiteral("/a/b/"), QStringLiteral("x")), QStringLiteral("/a/b/x"));
    // A trailing backslash counts as a separator too, so no slash is added after it.
    EXPECT_EQ(ReceiveDirectoryService::_joinPath(QStringLiteral("C:\\d\\"), QStringLiteral("x")), QStringLiteral("C:\\d\\x"));
    // An empty base does not end in a separator, so one is added and the result is absolute.
    EXPECT_EQ(ReceiveDirectoryService::_joinPath(QString(), QStringLiteral("x")), QStringLiteral("/x"));
}

TEST_F(ReceiveDirectory, DefaultIsFerloxReceivedInDownloads)
{
    EXPECT_EQ(QCoro::waitFor(service().receiveDirectory()),
              QDir::homePath() + QStringLiteral("/Downloads/FerloxReceived"));
    // Asking for the folder must not create it.
    EXPECT_FALSE(QFileInfo::exists(QCoro::waitFor(service().receiveDirectory())));
    EXPECT_FALSE(QCoro::waitFor(service().customDirectoryPath()));
}

TEST_F(ReceiveDirectory, SettingsFileForms)
{
    struct Case {
        const char *content;
        bool usesDefault;
        // nullopt means no path is stored; an empty string means one is stored but empty. Both
        // lead to the default folder.
        std::optional<QString> custom;
    };
    const Case cases[] = {
        {"[]", true, std::nullopt},
        {"{}", true, std::nullopt},
        {"{\"customReceiveDirectory\":null}", true, std::nullopt},
        {"not json", true, std::nullopt},
        {"{\"customReceiveDirectory\":\"/half", true, std::nullopt},
        {"{\"customReceiveDirectory\":\"\"}", true, QString()},
        {"{\"customReceiveDirectory\":\"/srv/in\"}", false, QStringLiteral("/srv/in")},
    };
    for (const auto &c : cases) {
        writeSettings(c.content);
        EXPECT_EQ(QCoro::waitFor(service().customDirectoryPath()), c.custom) << c.content;
        EXPECT_EQ(QCoro::waitFor(service().receiveDirectory()),
                  c.usesDefault ? defaultFolder() : QStringLiteral("/srv/in"))
            << c.content;
    }

    // Valid JSON of the wrong type is an error, unlike the unparsable or cut-off text above, which
    // counts as no setting.
    writeSettings("{\"customReceiveDirectory\":5}");
    EXPECT_TRUE(test::errorOf(service().receiveDirectory()));
    EXPECT_TRUE(test::errorOf(service().customDirectoryPath()));
}

TEST_F(ReceiveDirectory, SetCreatesTheFolderAndStoresThePathAsGiven)
{
    QTemporaryDir base;
    // Two missing levels require parents to be created, and the trailing space exposes any
    // trimming of the path.
    const QString chosen = base.path() + QStringLiteral("/new/nested/in ");
    QCoro::waitFor(service().setCustomDirectoryPath(chosen));
    EXPECT_TRUE(QFileInfo(chosen).isDir());

    QFile file(ReceiveDirectoryService::_settingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The path is compared unescaped, which works only while it holds no quotes or backslashes.
    EXPECT_EQ(file.readAll(), QByteArray("{\"customReceiveDirectory\":\"") + chosen.toUtf8() + "\"}");
    file.close();
    EXPECT_EQ(QCoro::waitFor(service().receiveDirectory()), chosen);

    QCoro::waitFor(service().clearCustomDirectoryPath());
    EXPECT_FALSE(QFileInfo::exists(ReceiveDirectoryService::_settingsFile()));
    EXPECT_EQ(QCoro::waitFor(service().receiveDirectory()), defaultFolder());
    // Clearing again is fine.
    EXPECT_FALSE(test::errorOf(service().clearCustomDirectoryPath()));
}

TEST_F(ReceiveDirectory, AFolderThatCannotBeMadeLeavesTheSettingsAlone)
{
    writeSettings("{\"customReceiveDirectory\":\"/srv/in\"}");
    QTemporaryDir base;
    // A regular file used as a parent makes folder creation fail even for root.
    QFile blocker(base.path() + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(test::errorOf(service().setCustomDirectoryPath(base.path() + QStringLiteral("/file/sub"))));
    EXPECT_EQ(QCoro::waitFor(service().customDirectoryPath()), QStringLiteral("/srv/in"));
}

TEST_F(ReceiveDirectory, ASettingsFileThatCannotBeReadIsAnErrorNeverTheDefault)
{
    const QString settings = ReceiveDirectoryService::_settingsFile();
    // As a user who may not read it (root reads everything: the check runs as nobody), and
    // as a folder in the file's place.
    struct Case {
        const char *name;
        std::function<void()> arrange;
        uid_t fsuid;
    };
    const Case cases[] = {
        {"no read permission",
         [&] {
             writeSettings("{\"customReceiveDirectory\":\"/srv/in\"}");
             // Without the read bit even the owner is refused, so the case also holds when an
             // ordinary user runs the tests and cannot switch ids.
             QFile::setPermissions(settings, QFileDevice::WriteOwner);
         },
         65534},
        {"a folder", [&] { QDir().mkpath(settings); }, ::geteuid()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // setfsuid returns the previous id and affects only the calling thread. It is restored
        // before the assertions, since a failing ASSERT_TRUE returns at once and would leave later
        // tests running under the changed id.
        const uid_t previous = static_cast<uid_t>(::setfsuid(c.fsuid));
        const auto folderError = test::errorOf(service().receiveDirectory());
        const auto customError = test::errorOf(service().customDirectoryPath());
        ::setfsuid(previous);
        ASSERT_TRUE(folderError);
        EXPECT_NE(folderError->find("Cannot read"), std::string::npos) << *folderError;
        EXPECT_TRUE(customError);
        // One of these two calls applies in each case and the other fails harmlessly. The file
        // must be gone before mkpath can put a folder at the same path.
        QFile::remove(settings);
        QDir().rmdir(settings);
    }
}
