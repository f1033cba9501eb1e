// The launcher's parts: plug-in registration order, the window frame, one running copy per
// session, and the share sheet's actions (the portal's OpenURI against a fake portal).
#include "app/autostart.h"
#include "app/background_settings.h"
#include "fake_desktop.h"
#include "isolated_home.h"
#include "main_window.h"
#include "platform/portal_file_picker.h"
#include "plugins/generated_plugin_registrant.h"
#include "plugins/share_sheet.h"
#include "quit_confirmation.h"
#include "single_instance.h"
#include "test_support.h"
#include "test_files.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

using namespace ferlox;
using ferlox::test::FakeDesktop;
using ferlox::test::readFile;
using ferlox::test::waitUntil;
using ferlox::test::writeFile;

namespace {

// Answers at once without a dialog. A folder stands for the user's choice, nullopt for a cancelled
// picker.
class FixedPicker final : public platform::FilePickerPlugin {
public:
    explicit FixedPicker(std::optional<QString> folder) : _folder(std::move(folder)) {}
    QCoro::Task<QStringList> pickFiles(QString, QStringList, bool) override { co_return QStringList(); }
    // A copy: co_return of a member would move it out.
    QCoro::Task<std::optional<QString>> pickFolder(QString) override { co_return std::optional<QString>(_folder); }

private:
    std::optional<QString> _folder;
};

// Stands in for the share sheet's menu: it returns the given action, or nullopt as if the user had
// closed it.
class FixedChooser final : public ShareChooser {
public:
    explicit FixedChooser(std::optional<ShareAction> action) : _action(action) {}
    QCoro::Task<std::optional<ShareAction>> choose(QString) override { co_return std::optional<ShareAction>(_action); }

private:
    std::optional<ShareAction> _action;
};

} // namespace

TEST(Launcher, RegistersTheFilePickerThenTheShareSheet)
{
    // A registry of its own, so that this test leaves the shared instance alone.
    platform::PluginRegistry registry;
    registry.registerPlugin<platform::FilePickerPlugin>(QStringLiteral("FilePicker"),
                                                        std::make_shared<FixedPicker>(QStringLiteral("/qt")));
    // Only the name matters here, for the order checked below; the plug-in itself is not used.
    registry.registerPlugin<platform::AppFolderPlugin>(QStringLiteral("AppFolders"), nullptr);
    QQmlEngine engine;

    RegisterGeneratedPlugins(registry, engine);

    // FilePicker is expected after AppFolders although it was registered before it, because the
    // portal picker takes over its name later.
    EXPECT_EQ(registry.registrationOrder(),
              (QStringList{QStringLiteral("AppFolders"), QStringLiteral("FilePicker"), QStringLiteral("ShareSheet")}));
    EXPECT_TRUE(std::dynamic_pointer_cast<platform::PortalFilePicker>(registry.plugin<platform::FilePickerPlugin>()));
    EXPECT_TRUE(std::dynamic_pointer_cast<DesktopShareSheet>(registry.plugin<platform::ShareSheetPlugin>()));
    // App's own picker is what the portal picker falls back to (no portal on this bus).
    const auto picker = registry.plugin<platform::FilePickerPlugin>();
    // "/qt" can only come from the FixedPicker registered at the start, so the portal picker must
    // have kept it when it took its place.
    EXPECT_EQ(ferlox::test::wait(picker->pickFolder(QString())), std::optional<QString>(QStringLiteral("/qt")));
}

TEST(Launcher, WindowFrameFollowsTheDescription)
{
    struct Case {
        const char *name;
        WindowDescription description;
        QRect available;
        QRect frame;
    };
    // Centring adds half the spare room to the screen's corner: (1920 - 1200) / 2 = 360 and (1080
    // - 800) / 2 = 140. On the second screen that is 1920 + 360 = 2280 and 30 + (1050 - 800) / 2 =
    // 155. A size larger than the screen is cut to it, but not below the minimum: 400 x 560 on 320
    // x 480 is centred at -40, -40 and sticks out on all sides. A given position is used as it
    // stands.
    const QList<Case> cases{
        {"centred", {"Ferlox", {1200, 800}, std::nullopt, {400, 560}}, {0, 0, 1920, 1080}, {360, 140, 1200, 800}},
        {"centred on a second screen", {"Ferlox", {1200, 800}, std::nullopt, {400, 560}}, {1920, 30, 1920, 1050},
         {2280, 155, 1200, 800}},
        {"small screen: as large as it is", {"Ferlox", {1200, 800}, std::nullopt, {400, 560}}, {0, 0, 1024, 600},
         {0, 0, 1024, 600}},
        {"never below the minimum", {"Ferlox", {1200, 800}, std::nullopt, {400, 560}}, {0, 0, 320, 480},
         {-40, -40, 400, 560}},
        {"given position", {"Ferlox", {1200, 800}, QPoint(10, 20), {400, 560}}, {0, 0, 1920, 1080},
         {10, 20, 1200, 800}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(frameFor(c.description, c.available), c.frame) << c.name;
}

TEST(Launcher, ASecondCopyRaisesTheFirstAndStops)
{
    QWindow window;
    SingleInstance first;
    ASSERT_TRUE(first.claim());
    first.setWindow(&window);
    // The window starts hidden, so its being visible later can only come from the second copy's
    // request.
    ASSERT_FALSE(window.isVisible());

    // The second copy, on a connection of its own, from another thread so that the first
    // can answer from this thread's event loop.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"));
    auto second = QtConcurrent::run([other] { return SingleInstance(other).claim(); });
    // Wait for the end before reading the result: QFuture::result blocks, and a blocked thread
    // could not answer the second copy.
    ASSERT_TRUE(waitUntil([&] { return second.isFinished(); }, 8000));
    EXPECT_FALSE(second.result());
    EXPECT_TRUE(window.isVisible());
    // Qt keeps a named connection until it is disconnected by that name.
    QDBusConnection::disconnectFromBus(QStringLiteral("second"));
}

namespace {

// Stands in for a running copy on the bus: records how it was asked to raise its window.
class RecordingCopy : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.ferlox.Ferlox")
public:
    // Keeps the order of the calls as well as their kind, since the test makes one request with a
    // token and then one without.
    QStringList calls;
public Q_SLOTS:
    Q_SCRIPTABLE void Activate() { calls.append(QStringLiteral("Activate")); }
    Q_SCRIPTABLE void ActivateWithToken(const QString &token) { calls.append(QStringLiteral("token:") + token); }
};

// Sets an environment variable for the scope; restores what was there before.
struct ScopedVariable {
    // Members are initialised before the body runs, so the old value is read before it is
    // overwritten. The flag is needed because qgetenv returns an empty array both for an empty
    // variable and for one that is not set.
    ScopedVariable(const char *name, const QByteArray &value) : name(name), before(qgetenv(name)), had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    // Puts the old value back, or removes the variable if there was none, so an unset variable
    // does not come back as an empty one.
    ~ScopedVariable() { had ? qputenv(name, before) : qunsetenv(name); }
    // Only the pointer is kept, and the destructor uses it again; pass a string literal or
    // something else that outlives the scope.
    const char *name;
    QByteArray before;
    bool had;
};

} // namespace

// Under Wayland a window comes to the front only with the activation token the desktop gave
// the copy started last: that copy passes it on; without one it asks plainly. The running
// copy keeps a token for its window's next activation, but not an overlong one.
TEST(Launcher, ASecondCopyPassesItsActivationTokenOn)
{
    RecordingCopy running;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object goes on the bus before the name does: a copy that finds the name taken may call
    // the object at once.
    ASSERT_TRUE(bus.registerObject(QString::fromLatin1(SingleInstance::kObjectPath), &running,
                                   QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(bus.registerService(QString::fromLatin1(SingleInstance::kServiceName)));
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("later"));
    for (const QByteArray &token : {QByteArray("fresh-token-1"), QByteArray()}) {
        ScopedVariable variable("XDG_ACTIVATION_TOKEN", token);
        // ScopedVariable can only set a value, so the round without a token removes the variable
        // afterwards. The destructor still restores what was there before.
        if (token.isEmpty())
            qunsetenv("XDG_ACTIVATION_TOKEN");
        auto second = QtConcurrent::run([other] { return SingleInstance(other).claim(); });
        // The second copy runs in this process and shares its environment, so it must have
        // finished before the round ends and the variable changes back.
        ASSERT_TRUE(waitUntil([&] { return second.isFinished(); }, 8000));
        EXPECT_FALSE(second.result());
    }
    // One call for each round: the token is handed over in the first, the plain request is made in
    // the second.
    EXPECT_EQ(running.calls, (QStringList{QStringLiteral("token:fresh-token-1"), QStringLiteral("Activate")}));
    QDBusConnection::disconnectFromBus(QStringLiteral("later"));
    // Gives the name and the object path back, as running is about to go out of scope and later
    // tests use the same session connection.
    bus.unregisterService(QString::fromLatin1(SingleInstance::kServiceName));
    bus.unregisterObject(QString::fromLatin1(SingleInstance::kObjectPath));

    ScopedVariable variable("XDG_ACTIVATION_TOKEN", "");
    qunsetenv("XDG_ACTIVATION_TOKEN");
    SingleInstance instance(QDBusConnection::sessionBus());
    // The slot is called directly, with no bus in between. A token of 2000 characters must leave
    // the variable unset, while the short one after it is stored there.
    instance.ActivateWithToken(QString(2000, QLatin1Char('x')));
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
    instance.ActivateWithToken(QStringLiteral("kept-token"));
    EXPECT_EQ(qEnvironmentVariable("XDG_ACTIVATION_TOKEN"), QStringLiteral("kept-token"));
}

namespace {

// A shown window whose close asks while `busy` holds.
struct ClosingWindow {
    ClosingWindow()
    {
        // Lets the engine find QML modules that are built into the program's resources.
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\n"
                          "ApplicationWindow { width: 640; height: 480; visible: true }",
                          QUrl(QStringLiteral("qrc:/closing_window.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        // ASSERT macros return from the function and cannot be used in a constructor. This only
        // records the failure, so each test checks the window again with ASSERT_TRUE.
        EXPECT_TRUE(window) << component.errorString().toStdString();
        // The lambda reads busy through this, so a test can change the flag after construction.
        // For the same reason the object must stay where it was built.
        confirmation = new QuitConfirmation(window.get(), engine, [this] { return busy; });
    }

    // The question's button with the given objectName.
    QQuickItem *button(const char *name) const
    {
        // Call this only while a question exists, as question() is used without a null check. The
        // result is null when there is no footer or no item of that name.
        QObject *footer = confirmation->question()->property("footer").value<QObject *>();
        return footer ? footer->findChild<QQuickItem *>(QString::fromLatin1(name)) : nullptr;
    }

    // Declared before the window and so destroyed after it: QML objects must not outlive their
    // engine.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QuitConfirmation *confirmation = nullptr;
    bool busy = false;
};

} // namespace

TEST(QuitConfirmation, ClosesAtOnceWithoutARunningTransfer)
{
    ClosingWindow closing;
    ASSERT_TRUE(closing.window);
    EXPECT_TRUE(closing.window->close());
    EXPECT_FALSE(closing.window->isVisible());
    // Without a transfer the question is not even created, not merely kept hidden.
    EXPECT_EQ(closing.confirmation->question(), nullptr);
}

TEST(QuitConfirmation, WithARunningTransferAsksAndOnlyQuitCloses)
{
    ClosingWindow closing;
    ASSERT_TRUE(closing.window);
    closing.busy = true;

    // QWindow::close returns false when the close was refused, which is how the test sees that the
    // question stopped it.
    EXPECT_FALSE(closing.window->close());
    EXPECT_TRUE(closing.window->isVisible());
    QObject *question = closing.confirmation->question();
    ASSERT_NE(question, nullptr);
    // A popup counts as opened only once its opening transition has ended, so the event loop has
    // to run before its buttons are used.
    ASSERT_TRUE(waitUntil([&] { return question->property("opened").toBool(); }));
    EXPECT_EQ(question->property("contentItem").value<QObject *>()->property("text").toString(),
              QStringLiteral("有传输正在进行，确定退出？未完成的传输会中断。"));
    ASSERT_NE(closing.button("stayButton"), nullptr);
    EXPECT_EQ(closing.button("stayButton")->property("text").toString(), QStringLiteral("取消"));
    EXPECT_EQ(closing.button("quitButton")->property("text").toString(), QStringLiteral("退出"));
    // A second close while the question is open changes nothing.
    EXPECT_FALSE(closing.window->close());
    // The same object must still be there: closing twice must not put a second question over the
    // first.
    EXPECT_EQ(closing.confirmation->question(), question);

    // 取消: the window stays, and the next close asks again.
    QMetaObject::invokeMethod(closing.button("stayButton"), "clicked");
    // The question goes away through the event loop. Once it is null, the next close has to create
    // a new one.
    ASSERT_TRUE(waitUntil([&] { return closing.confirmation->question() == nullptr; }));
    EXPECT_TRUE(closing.window->isVisible());
    EXPECT_FALSE(closing.window->close());
    ASSERT_NE(closing.confirmation->question(), nullptr);

    // 退出: the window closes.
    ASSERT_TRUE(waitUntil([&] { return closing.confirmation->question()->property("opened").toBool(); }));
    QMetaObject::invokeMethod(closing.button("quitButton"), "clicked");
    // The window closes although busy is still true, so the answer to the question outweighs the
    // running transfer.
    ASSERT_TRUE(waitUntil([&] { return !closing.window->isVisible(); }));
}

TEST(QuitConfirmation, AQuestionThatCannotLoadNeverKeepsTheWindowOpen)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nWindow { visible: true }", QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    ASSERT_TRUE(window);
    // The condition is always true and the question's address leads nowhere. If loading fails,
    // closing must go through, or the user could not leave the program at all.
    auto *confirmation = new QuitConfirmation(window.get(), engine, [] { return true; },
                                              QUrl(QStringLiteral("qrc:/no/such/Question.qml")));
    EXPECT_TRUE(window->close());
    EXPECT_EQ(confirmation->question(), nullptr);
}

TEST(ShareSheet, OpensThroughThePortalAskingForAnApplicationWhenChosen)
{
    FakeDesktop desktop({QStringLiteral("--portal")});
    ASSERT_TRUE(FakeDesktop::isRunning());
    QTemporaryDir folder;
    const QString path = writeFile(folder.filePath(QStringLiteral("clip.mp4")), "video");
    // The chooser is not asked here, because perform is called with the action directly.
    DesktopShareSheet sheet(std::make_shared<FixedChooser>(std::nullopt));

    ferlox::test::wait(sheet.perform(ShareAction::ChooseApplication, path));
    ferlox::test::wait(sheet.perform(ShareAction::OpenWithDefault, path));

    const auto calls = desktop.calls(QStringLiteral("OpenURI.OpenFile"));
    ASSERT_EQ(calls.size(), 2);
    // The canonical path is compared, so the test also holds when the temporary folder is reached
    // through a symbolic link.
    EXPECT_EQ(calls[0].value(QStringLiteral("file")).toString(), QFileInfo(path).canonicalFilePath());
    // The two actions differ only in the ask option: true makes the portal let the user pick an
    // application, false leaves the choice to the default.
    EXPECT_EQ(calls[0].value(QStringLiteral("options")).toObject().value(QStringLiteral("ask")), QJsonValue(true));
    EXPECT_EQ(calls[1].value(QStringLiteral("options")).toObject().value(QStringLiteral("ask")), QJsonValue(false));

    // With this answer from the fake portal the same call ends in an error, and its text is what
    // the caller gets to see.
    desktop.setAnswer(2, {});
    EXPECT_EQ(ferlox::test::errorOf(sheet.perform(ShareAction::OpenWithDefault, path)),
              std::optional<std::string>("No application could open the file"));
}

// The caller learns whether the user chose anything: a diagnostic export closed without a
// choice must not say it was shared.
TEST(ShareSheet, TellsWhetherTheUserChoseAnAction)
{
    QTemporaryDir folder;
    const QString path = writeFile(folder.filePath(QStringLiteral("log.txt")), "x");
    DesktopShareSheet dismissed(std::make_shared<FixedChooser>(std::nullopt));
    // A sheet closed without a choice is no error: the task ends normally and its result is false.
    EXPECT_FALSE(ferlox::test::wait(dismissed.shareFile(path)));
    DesktopShareSheet copied(std::make_shared<FixedChooser>(ShareAction::CopyToClipboard));
    EXPECT_TRUE(ferlox::test::wait(copied.shareFile(path)));
}

TEST(ShareSheet, CopiesTheFileToTheClipboardAsFileManagersDo)
{
    QTemporaryDir folder;
    // The blank in the name matters: the encoded address must read a%20b.jpg, while the list of
    // URLs holds the decoded form.
    const QString path = writeFile(folder.filePath(QStringLiteral("a b.jpg")), "x");
    DesktopShareSheet sheet(std::make_shared<FixedChooser>(ShareAction::CopyToClipboard));

    ferlox::test::wait(sheet.shareFile(path));

    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(path)});
    // File managers read this format: the word copy, a line break, then the encoded address. The
    // plain URL list serves other programs.
    EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")),
              "copy\n" + QUrl::fromLocalFile(path).toEncoded());
}

TEST(ShareSheet, SavesACopyUnderAFreeNameInTheChosenFolder)
{
    QTemporaryDir source;
    QTemporaryDir target;
    const QString path = writeFile(source.filePath(QStringLiteral("photo.jpg")), "picture");
    // The name is already taken in the target folder, so the first copy has to move on to "photo
    // (1).jpg" and the second to "photo (2).jpg". The older file must keep its content.
    writeFile(target.filePath(QStringLiteral("photo.jpg")), "older");
    auto &registry = platform::PluginRegistry::instance();
    registry.registerPlugin<platform::FilePickerPlugin>(QStringLiteral("FilePicker"),
                                                        std::make_shared<FixedPicker>(target.path()));
    DesktopShareSheet sheet(std::make_shared<FixedChooser>(ShareAction::SaveCopy));

    ferlox::test::wait(sheet.shareFile(path));
    EXPECT_EQ(ferlox::test::errorOf(sheet.shareFile(path)), std::nullopt);

    EXPECT_EQ(readFile(target.filePath(QStringLiteral("photo.jpg"))), "older");
    EXPECT_EQ(readFile(target.filePath(QStringLiteral("photo (1).jpg"))), "picture");
    EXPECT_EQ(readFile(target.filePath(QStringLiteral("photo (2).jpg"))), "picture");
    // A name without an extension, and a folder that is gone.
    const QString plain = writeFile(source.filePath(QStringLiteral("README")), "r");
    EXPECT_EQ(copyIntoFolder(plain, target.path()), target.filePath(QStringLiteral("README")));
    // Without an extension the number goes at the very end of the name.
    EXPECT_EQ(copyIntoFolder(plain, target.path()), target.filePath(QStringLiteral("README (1)")));
    EXPECT_THROW(copyIntoFolder(plain, target.filePath(QStringLiteral("gone"))), FileSystemError);

    // Cancelling the folder picker saves nothing.
    registry.registerPlugin<platform::FilePickerPlugin>(QStringLiteral("FilePicker"),
                                                        std::make_shared<FixedPicker>(std::nullopt));
    ferlox::test::wait(sheet.shareFile(path));
    // Still the five files from before: photo.jpg with its two numbered copies, and README with
    // one.
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files).size(), 5);
    registry.unregisterPlugin(QStringLiteral("FilePicker"));
}

// Starting at login: without a Background portal the program's own autostart entry is
// written (a valid desktop entry running "ferlox --background") and removed again; a portal
// that grants autostart is asked with the command line and no entry of ours is left beside
// its own.
TEST(Autostart, WritesAValidEntryOrLetsThePortalDoIt)
{
    struct Case {
        const char *portal;
        bool entryWhenOn;
    };
    // In the first round the desktop has a portal but no Background part, so an entry file is
    // expected. In the second the portal takes the job and no file may appear.
    for (const Case &c : {Case{"--portal", true}, Case{"--background-portal", false}}) {
        SCOPED_TRACE(c.portal);
        QTemporaryDir home;
        // Must come before any Autostart call. Each round gets a new home, so an entry from the
        // first cannot be mistaken for one in the second.
        ASSERT_TRUE(ferlox::test::isolateHome(home));
        FakeDesktop desktop({QString::fromLatin1(c.portal)});
        const QString entry = home.path() + QStringLiteral("/config/autostart/org.ferlox.Ferlox.desktop");
        // Stops the test before anything is written if the entry would land outside the temporary
        // home.
        ASSERT_EQ(Autostart::entryPath(), entry);

        EXPECT_TRUE(ferlox::test::wait(Autostart().setEnabled(true)));
        ASSERT_EQ(QFile::exists(entry), c.entryWhenOn);
        if (c.entryWhenOn) {
            QProcess validate;
            // Errors and normal output come in one stream, so a failure shows all that the
            // validator said.
            validate.setProcessChannelMode(QProcess::MergedChannels);
            validate.start(QStringLiteral("desktop-file-validate"), {entry});
            // Also fails when desktop-file-validate is not installed, as the process then never
            // starts.
            ASSERT_TRUE(validate.waitForFinished(10000));
            EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
            // The line breaks on both sides make this match the whole line, so extra arguments
            // would be noticed.
            EXPECT_TRUE(readFile(entry).contains("\nExec=ferlox --background\n"));
        } else {
            const QList<QJsonObject> asked = desktop.calls(QStringLiteral("Background.RequestBackground"));
            ASSERT_EQ(asked.size(), 1);
            const QJsonObject options = asked.first().value(QStringLiteral("options")).toObject();
            EXPECT_TRUE(options.value(QStringLiteral("autostart")).toBool());
            EXPECT_EQ(options.value(QStringLiteral("commandline")).toArray(),
                      QJsonArray({QStringLiteral("ferlox"), QStringLiteral("--background")}));
        }

        // A new object switches it off, so nothing may depend on state kept in the one that
        // switched it on.
        EXPECT_TRUE(ferlox::test::wait(Autostart().setEnabled(false)));
        EXPECT_FALSE(QFile::exists(entry));
    }
}

// The stored background settings: defaults without a file; a file from an older copy (some
// keys) or a newer one (unknown keys) reads and keeps what it does not know; a corrupt file
// reads as the defaults and is kept beside before it is replaced.
TEST(BackgroundSettings, ReadsOptionalKeysAndKeepsWhatItDoesNotKnow)
{
    QTemporaryDir home;
    ASSERT_TRUE(ferlox::test::isolateHome(home));
    // The new home holds no file yet, so these are the plain defaults.
    const BackgroundSettings defaults = BackgroundSettings::load();
    EXPECT_TRUE(defaults.runInBackground);
    EXPECT_FALSE(defaults.startAtLogin);
    EXPECT_FALSE(defaults.backgroundNoticeShown);

    const QString path = BackgroundSettings::filePath();
    writeFile(path, R"({"runInBackground": false, "later": {"x": 1}})");
    BackgroundSettings older = BackgroundSettings::load();
    EXPECT_FALSE(older.runInBackground);
    EXPECT_FALSE(older.startAtLogin);
    // Changes one key and saves. The false read from the file and the unknown "later" key must
    // both survive the rewrite.
    older.startAtLogin = true;
    ASSERT_TRUE(older.save());
    const BackgroundSettings read = BackgroundSettings::load();
    EXPECT_FALSE(read.runInBackground);
    EXPECT_TRUE(read.startAtLogin);
    EXPECT_TRUE(readFile(path).contains("\"later\""));

    writeFile(path, "{not json");
    // The last good file said false, so true here shows that the defaults were used and not an
    // earlier value.
    EXPECT_TRUE(BackgroundSettings::load().runInBackground);
    // Saving over an unreadable file first keeps its bytes under the .corrupt name, so nothing the
    // user had is lost.
    ASSERT_TRUE(BackgroundSettings().save());
    EXPECT_EQ(readFile(path + QStringLiteral(".corrupt")), "{not json");
}

// The tests need a main of their own, because windows, the clipboard and D-Bus calls rely on a
// running application object.
int main(int argc, char **argv)
{
    // Set before the application is built, since Qt picks its platform plug-in in that
    // constructor. With offscreen no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The style the program's windows use.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "launcher_test.moc"
