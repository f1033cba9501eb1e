// The file picker plug-in against a fake portal on a private session bus: what it asks the
// portal's file chooser, what it makes of the answer, and Qt's dialog when no portal answers.
#include "fake_desktop.h"
#include "platform/portal_file_picker.h"
#include "test_support.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using ferlox::platform::PortalFilePicker;
using ferlox::test::FakeDesktop;

namespace {

const QStringList kMediaExtensions{QStringLiteral("jpg"), QStringLiteral("mp4")};

// Stands in for Qt's dialog: records what it was asked and answers with fixed paths.
class RecordingPicker final : public ferlox::platform::FilePickerPlugin {
public:
    // Finishes without suspending. An entry reads like "files 选择文件 jpg,mp4 many", so one string
    // shows whether title, extensions and the multiple flag were passed on unchanged.
    QCoro::Task<QStringList> pickFiles(QString title, QStringList extensions, bool multiple) override
    {
        asked << QStringLiteral("files %1 %2 %3").arg(title, extensions.join(QLatin1Char(',')), multiple ? "many" : "one");
        co_return QStringList{QStringLiteral("/from/qt.jpg")};
    }
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override
    {
        asked << QStringLiteral("folder ") + title;
        co_return QStringLiteral("/from/qt");
    }
    // The tests keep their own shared pointer to the recorder, so they can read this list after
    // handing the recorder to the picker.
    QStringList asked;
};

// Fails the running test unless there was exactly one request, but goes on: value(0) on an empty
// list yields an empty object, so the caller's checks fail without an out-of-range access.
QJsonObject onlyOpenFile(const FakeDesktop &desktop)
{
    const auto calls = desktop.calls(QStringLiteral("FileChooser.OpenFile"));
    EXPECT_EQ(calls.size(), 1);
    return calls.value(0).value(QStringLiteral("options")).toObject();
}

} // namespace

TEST(PortalFilePicker, AsksForSeveralFilesWithTheExtensionFilter)
{
    FakeDesktop desktop({QStringLiteral("--portal")});
    ASSERT_TRUE(FakeDesktop::isRunning());
    // The answer must be in place before the request is made. Code 0 is the portal's response for
    // success, and the URIs arrive percent-encoded, so %20 has to come back as a space.
    desktop.setAnswer(0, {QStringLiteral("file:///tmp/a.jpg"), QStringLiteral("file:///tmp/with%20space.MP4")});
    auto fallback = std::make_shared<RecordingPicker>();
    PortalFilePicker picker(fallback);

    const QStringList paths = ferlox::test::wait(picker.pickFiles(QStringLiteral("选择文件"), kMediaExtensions, true));

    EXPECT_EQ(paths, (QStringList{QStringLiteral("/tmp/a.jpg"), QStringLiteral("/tmp/with space.MP4")}));
    const QJsonObject options = onlyOpenFile(desktop);
    EXPECT_EQ(options.value(QStringLiteral("multiple")), QJsonValue(true));
    // When files are chosen, the directory option is left out rather than sent as false.
    EXPECT_FALSE(options.contains(QStringLiteral("directory")));
    EXPECT_FALSE(options.value(QStringLiteral("handle_token")).toString().isEmpty());
    // a(sa(us)): one filter, glob rules (type 0) in both cases of each extension.
    const QJsonArray expectedRules{QJsonArray{0, "*.jpg"}, QJsonArray{0, "*.JPG"}, QJsonArray{0, "*.mp4"},
                                   QJsonArray{0, "*.MP4"}};
    const QJsonArray filters = options.value(QStringLiteral("filters")).toArray();
    // Fatal on failure, because the next check indexes the first filter.
    ASSERT_EQ(filters.size(), 1);
    // A filter is a pair of name and rules; index 1 picks the rules. Upper-case patterns are
    // listed as well because glob matching may be case-sensitive, and a file such as "with
    // space.MP4" should be offered too.
    EXPECT_EQ(filters[0].toArray()[1].toArray(), expectedRules);
    EXPECT_EQ(desktop.calls(QStringLiteral("FileChooser.OpenFile")).value(0).value(QStringLiteral("title")),
              QJsonValue(QStringLiteral("选择文件")));
    EXPECT_TRUE(fallback->asked.isEmpty());
}

TEST(PortalFilePicker, AnswersBecomeLocalPathsOrNothing)
{
    struct Case {
        const char *name;
        uint code;
        QStringList uris;
        QStringList paths;
    };
    // Code 0 is a choice, 1 a cancel by the user and 2 a request that ended in some other way; the
    // latter two give an empty list. %23 must be decoded to "#" as part of the path, and a URI
    // that is not a local file is dropped without losing the entries beside it.
    const QList<Case> cases{
        {"chosen", 0, {"file:///srv/photo%231.png"}, {"/srv/photo#1.png"}},
        {"non-local entries left out", 0, {"https://example.invalid/a.png", "file:///srv/b.png"}, {"/srv/b.png"}},
        {"cancelled", 1, {}, {}},
        {"ended otherwise", 2, {}, {}},
    };
    FakeDesktop desktop({QStringLiteral("--portal")});
    ASSERT_TRUE(FakeDesktop::isRunning());
    // One recorder and one picker serve all cases, so the checks after the loop cover the whole
    // run: one portal request for each case and none passed to the fallback.
    auto fallback = std::make_shared<RecordingPicker>();
    PortalFilePicker picker(fallback);
    for (const Case &c : cases) {
        desktop.setAnswer(c.code, c.uris);
        EXPECT_EQ(ferlox::test::wait(picker.pickFiles(QString(), {}, false)), c.paths) << c.name;
    }
    // A cancel is the user's answer: Qt's dialog is not shown after it.
    EXPECT_TRUE(fallback->asked.isEmpty());
    const auto calls = desktop.calls(QStringLiteral("FileChooser.OpenFile"));
    // Fatal on failure, since last() needs a list that is not empty.
    ASSERT_EQ(calls.size(), cases.size());
    const QJsonObject options = calls.last().value(QStringLiteral("options")).toObject();
    EXPECT_EQ(options.value(QStringLiteral("multiple")), QJsonValue(false));
    EXPECT_FALSE(options.contains(QStringLiteral("filters"))) << "no extensions: every file";
}

TEST(PortalFilePicker, ChoosesAFolderThroughTheDirectoryOption)
{
    FakeDesktop desktop({QStringLiteral("--portal")});
    ASSERT_TRUE(FakeDesktop::isRunning());
    PortalFilePicker picker(std::make_shared<RecordingPicker>());

    desktop.setAnswer(0, {QStringLiteral("file:///home/u/Pictures")});
    EXPECT_EQ(ferlox::test::wait(picker.pickFolder(QStringLiteral("选择接收文件夹"))),
              std::optional<QString>(QStringLiteral("/home/u/Pictures")));
    // A cancelled folder choice is nullopt, which keeps it distinct from a path, even an empty
    // one.
    desktop.setAnswer(1, {});
    EXPECT_EQ(ferlox::test::wait(picker.pickFolder(QString())), std::nullopt);

    // The two picks above made two requests, so onlyOpenFile, which expects exactly one, does not
    // fit here; this reads the first.
    const QJsonObject options = desktop.calls(QStringLiteral("FileChooser.OpenFile")).value(0).value(QStringLiteral("options")).toObject();
    EXPECT_EQ(options.value(QStringLiteral("directory")), QJsonValue(true));
    EXPECT_EQ(options.value(QStringLiteral("multiple")), QJsonValue(false));
}

TEST(PortalFilePicker, UsesQtsDialogWhenNoPortalAnswers)
{
    FakeDesktop desktop({QStringLiteral("--notifications")}); // a bus, but no portal on it
    ASSERT_TRUE(FakeDesktop::isRunning());
    auto fallback = std::make_shared<RecordingPicker>();
    PortalFilePicker picker(fallback);

    // Both methods are tried on the same picker, as each has to reach the fallback by itself. The
    // recorder's entries then prove that the arguments arrived unchanged.
    EXPECT_EQ(ferlox::test::wait(picker.pickFiles(QStringLiteral("选择文件"), kMediaExtensions, true)),
              QStringList{QStringLiteral("/from/qt.jpg")});
    EXPECT_EQ(ferlox::test::wait(picker.pickFolder(QStringLiteral("选择接收文件夹"))),
              std::optional<QString>(QStringLiteral("/from/qt")));
    EXPECT_EQ(fallback->asked, (QStringList{QStringLiteral("files 选择文件 jpg,mp4 many"),
                                            QStringLiteral("folder 选择接收文件夹")}));
}

TEST(PortalFilePicker, WithoutABusUsesQtsDialog)
{
    auto fallback = std::make_shared<RecordingPicker>();
    // A QDBusConnection made from a name that was not connected before is a disconnected one. That
    // gives the picker no bus at all, whatever session the test runs in, and needs no fake
    // desktop.
    PortalFilePicker picker(fallback, QDBusConnection(QStringLiteral("never connected")));
    EXPECT_EQ(ferlox::test::wait(picker.pickFiles(QString(), {}, true)), QStringList{QStringLiteral("/from/qt.jpg")});
}
