// The file dialog used when the desktop has no file-chooser portal: a dialog that cannot
// load ends the send action with "文件选择失败：…" instead of taking the program down.
#include "app/desktop_file_picker.h"
#include "features/devices/devices_page.h"
#include "isolated_home.h"
#include "platform/app_folders.h"
#include "platform/plugin_registry.h"
#include "services/security/encryption_service.h"
#include "test_support.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

namespace ferlox {

struct DevicesPageStateTestAccess {
    static QCoro::Task<> pickAndSend(DevicesPageState &page, NearbyDevice device) { return page.devices()->_pickAndSend(device); }
};

} // namespace ferlox

using namespace ferlox;
using namespace std::chrono_literals;
using ferlox::test::waitUntil;
using ferlox::test::writeFile;

namespace {

// Mirrors the installed QML modules into `into`, all but `skipped` (a path under the modules'
// folder such as "Qt/labs/folderlistmodel"), one symbolic link per entry.
void mirrorModules(const QString &from, const QString &into, const QString &skipped)
{
    QDir().mkpath(into);
    const QString first = skipped.section(QLatin1Char('/'), 0, 0);
    const QString rest = skipped.section(QLatin1Char('/'), 1);
    for (const QString &entry : QDir(from).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry != first)
            QFile::link(from + QLatin1Char('/') + entry, into + QLatin1Char('/') + entry);
        else if (!rest.isEmpty())
            mirrorModules(from + QLatin1Char('/') + entry, into + QLatin1Char('/') + entry, rest);
    }
}

// The engine sees the installed QML modules without Qt.labs.folderlistmodel, as on a desktop
// where qml6-module-qt-labs-folderlistmodel is not installed.
void hideFolderListModel(QQmlEngine &engine, const QTemporaryDir &root)
{
    const QString installed = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
    const QString mirror = root.filePath(QStringLiteral("imports"));
    mirrorModules(installed, mirror, QStringLiteral("Qt/labs/folderlistmodel"));
    QStringList paths{mirror};
    for (const QString &path : engine.importPathList()) {
        if (QFileInfo(path).canonicalFilePath() != QFileInfo(installed).canonicalFilePath())
            paths.append(path);
    }
    engine.setImportPathList(paths);
}

// The home screen's controller with its real services on loopback and its own QML bridge,
// which asks the registered file picker.
class FilePickerSendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        previous = platform::PluginRegistry::instance().plugin<platform::FilePickerPlugin>();
    }

    void TearDown() override
    {
        page.reset();
        auto &registry = platform::PluginRegistry::instance();
        registry.unregisterPlugin(QString::fromLatin1(platform::FilePickerPlugin::kName));
        if (previous)
            registry.registerPlugin(QString::fromLatin1(platform::FilePickerPlugin::kName), previous);
    }

    void usePicker(std::shared_ptr<platform::FilePickerPlugin> picker)
    {
        platform::PluginRegistry::instance().registerPlugin(
            QString::fromLatin1(platform::FilePickerPlugin::kName), std::move(picker));
    }

    void start()
    {
        DevicesPageOptions options;
        options.discovery.discoveryPort = 0;
        options.discovery.applicationSupportDirectory = root.filePath(QStringLiteral("support"));
        options.discovery.interfaces = [] { return QList<platform::Ipv4InterfaceAddress>{}; };
        options.transfer.port = 0;
        options.transfer.listenIpv6 = false;
        options.transfer.encryption = encryption.get();
        options.transfer.receiveDirectory = [this] { return root.filePath(QStringLiteral("received")); };
        options.storageFolder = root.filePath(QStringLiteral("received"));
        options.interfaces = [] { return QList<platform::Ipv4InterfaceAddress>{}; };
        page = std::make_unique<DevicesPageState>(options);
        page->initState();
        ASSERT_TRUE(waitUntil([this] { return page->context()->transfer().port() != 0; }));
    }

    QString sendAndWait()
    {
        NearbyDevice device;
        device.deviceId = QStringLiteral("peer");
        device.name = QStringLiteral("Peer");
        device.platform = DevicePlatform::linux;
        device.host = QStringLiteral("127.0.0.1");
        device.port = 9;
        test::wait(DevicesPageStateTestAccess::pickAndSend(*page, device));
        return page->status()->text();
    }

    QTemporaryDir root;
    QQmlApplicationEngine engine;
    std::unique_ptr<EncryptionService> encryption = EncryptionService::createIndependent();
    std::unique_ptr<DevicesPageState> page;
    std::shared_ptr<platform::FilePickerPlugin> previous;
};

} // namespace

// Two ways a dialog fails to load: the folder-list module it imports is missing (the
// desktop without qml6-module-qt-labs-folderlistmodel), and a dialog file that is not there.
// Qt's own fallback FileDialog crashed on the first.
TEST_F(FilePickerSendTest, ADialogThatCannotLoadEndsTheSendWithTheReason)
{
    struct Case {
        const char *name;
        bool hideModule;
        QUrl dialog;
        const char *reason;
    };
    const Case cases[] = {
        {"module missing", true, DesktopFilePicker::Options{}.dialog,
         R"(FilePickerPanel.qml: module "Qt.labs.folderlistmodel" is not installed)"},
        {"dialog file missing", false, QUrl::fromLocalFile(root.filePath(QStringLiteral("NoSuchDialog.qml"))),
         "NoSuchDialog.qml: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QQmlApplicationEngine caseEngine;
        caseEngine.addImportPath(QStringLiteral("qrc:/"));
        if (c.hideModule)
            hideFolderListModel(caseEngine, root);
        DesktopFilePicker::Options options;
        options.dialog = c.dialog;
        usePicker(std::make_shared<DesktopFilePicker>(&caseEngine, options));
        start();
        const QString status = sendAndWait();
        EXPECT_EQ(status, QStringLiteral("文件选择失败：Cannot load the file dialog: ") + QString::fromLatin1(c.reason));
        EXPECT_TRUE(QGuiApplication::topLevelWindows().isEmpty());
        page.reset();
    }
}

namespace {

// The dialog a picker opened, once its folder is listed.
QObject *openedDialog()
{
    QObject *found = nullptr;
    waitUntil([&] {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && window->property("selectedPaths").isValid())
                found = window;
        }
        return found != nullptr;
    });
    return found;
}

QObject *entriesOf(QObject *dialog)
{
    return dialog->property("panel").value<QObject *>()->findChild<QObject *>(QStringLiteral("pickerEntries"));
}

// The dialog's panel, its folder listed with `rows` entries.
QObject *listedPanel(QObject *dialog, int rows)
{
    auto *panel = dialog->property("panel").value<QObject *>();
    QObject *entries = entriesOf(dialog);
    if (!waitUntil([&] { return entries->property("count").toInt() == rows; }, 10000))
        ADD_FAILURE() << "the folder lists " << entries->property("count").toInt() << " entries, not " << rows;
    return panel;
}

class DesktopFilePickerTest : public ::testing::Test {
protected:
    void SetUp() override { engine.addImportPath(QStringLiteral("qrc:/")); }

    DesktopFilePicker::Options options() const
    {
        DesktopFilePicker::Options options;
        options.settingsFile = root.filePath(QStringLiteral("support/file_picker.ini"));
        return options;
    }

    QString file(const QString &relative)
    {
        const QString path = root.filePath(relative);
        writeFile(path, "x");
        return path;
    }

    QTemporaryDir root;
    QQmlEngine engine;
};

} // namespace

// Several files come back in list order; the folder they came from is where the next dialog
// (even of another picker, as after a restart) opens; the first dialog opens in Pictures.
TEST_F(DesktopFilePickerTest, ChoosesSeveralFilesAndTheNextDialogOpensInTheirFolder)
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_TRUE(QDir().mkpath(pictures));
    const QString a = file(QStringLiteral("trip/a.JPG"));
    file(QStringLiteral("trip/b.txt"));
    const QString c = file(QStringLiteral("trip/c.mp4"));
    const QString trip = QFileInfo(a).path();

    auto first = std::make_shared<DesktopFilePicker>(&engine, options());
    EXPECT_EQ(first->startFolder(), pictures);
    auto task = first->pickFiles(QString(), {QStringLiteral("jpg"), QStringLiteral("mp4")}, true);
    QObject *dialog = openedDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("选择要发送的文件"));
    EXPECT_EQ(dialog->property("currentFolder").toUrl().toLocalFile(), pictures);
    QObject *panel = dialog->property("panel").value<QObject *>();
    QMetaObject::invokeMethod(panel, "openFolder", Q_ARG(QVariant, QUrl::fromLocalFile(trip)));
    listedPanel(dialog, 2); // b.txt is filtered out
    QMetaObject::invokeMethod(panel, "selectAll");
    QMetaObject::invokeMethod(panel, "accept");
    EXPECT_EQ(test::wait(std::move(task)), (QStringList{a, c}));
    EXPECT_EQ(first->startFolder(), trip);

    DesktopFilePicker second(&engine, options());
    auto again = second.pickFiles(QString(), {}, true);
    dialog = openedDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("currentFolder").toUrl().toLocalFile(), trip);
    listedPanel(dialog, 3); // no extensions: every file
    qobject_cast<QWindow *>(dialog)->close();
    EXPECT_EQ(test::wait(std::move(again)), QStringList());
    EXPECT_EQ(second.startFolder(), trip);

    // A remembered folder that is gone falls back to Pictures.
    QDir(trip).removeRecursively();
    EXPECT_EQ(second.startFolder(), pictures);
}

TEST_F(DesktopFilePickerTest, ChoosesAFolder)
{
    const QString inner = QFileInfo(file(QStringLiteral("home-like/inner/x.txt"))).path();
    DesktopFilePicker picker(&engine, options());
    auto task = picker.pickFolder(QString());
    QObject *dialog = openedDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("选择文件夹"));
    QObject *panel = dialog->property("panel").value<QObject *>();
    QMetaObject::invokeMethod(panel, "openFolder", Q_ARG(QVariant, QUrl::fromLocalFile(QFileInfo(inner).path())));
    listedPanel(dialog, 1); // folders only
    QMetaObject::invokeMethod(panel, "accept");
    EXPECT_EQ(test::wait(std::move(task)), std::optional<QString>(QFileInfo(inner).path()));
}

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ferlox-test-XXXXXX"));
    if (!ferlox::test::isolateHome(home))
        return 2;
    QGuiApplication app(argc, argv);
    platform::configureApplicationIdentity();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
