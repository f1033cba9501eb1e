/*
 * Shows the program's own QML dialog and hands the user's choice back to a coroutine. Both pick
 * methods follow one path: _openDialog creates and shows the window, a DialogWaiter turns its
 * closing into a value to await, and the chosen paths are then read from the dialog's properties.
 * The folder of picked files is kept in an INI file, from which startFolder takes the next
 * starting point.
 */
#include "app/desktop_file_picker.h"

#include "app/dialog_waiter.h"
#include "platform/app_folders.h"
#include "support/errors.h"

#include <QCoroSignal>
#include <QDir>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>

namespace ferlox {

Q_LOGGING_CATEGORY(lcFilePicker, "ferlox.filepicker")

DialogWaiter::DialogWaiter(QObject *dialog)
{
    // Signals declared in QML have no C++ member pointers, so they are connected by name. If a
    // dialog lacks them, that shows only at run time as a warning, and finished would not come.
    connect(dialog, SIGNAL(accepted()), this, SLOT(onAccepted()));
    connect(dialog, SIGNAL(rejected()), this, SLOT(onRejected()));
}

namespace {

const QString kLastFolderKey = QStringLiteral("lastFolder");
const QString kFilesTitle = QStringLiteral("选择要发送的文件");
const QString kFolderTitle = QStringLiteral("选择文件夹");

QString defaultSettingsFile()
{
    return platform::applicationSupportDirectory() + QStringLiteral("/file_picker.ini");
}

// The window the dialog stands over: the focused one, else the engine's first window.
QWindow *ownerWindow(QQmlEngine *engine)
{
    if (QWindow *focused = QGuiApplication::focusWindow())
        return focused;
    // For a plain QQmlEngine the cast gives null, and without a focused window the dialog then
    // opens without an owner.
    if (auto *application = qobject_cast<QQmlApplicationEngine *>(engine)) {
        for (QObject *root : application->rootObjects()) {
            if (auto *window = qobject_cast<QWindow *>(root))
                return window;
        }
    }
    return nullptr;
}

// The innermost reason a component did not load, on one line: the file it concerns and
// what went wrong there ("FilePickerPanel.qml: module "Qt.labs.folderlistmodel" is not
// installed").
QString loadFailure(const QQmlComponent &component)
{
    const QList<QQmlError> errors = component.errors();
    if (errors.isEmpty())
        return QStringLiteral("the dialog did not load");
    const QQmlError &cause = errors.last();
    const QString file = cause.url().fileName();
    const QString description = cause.description().simplified();
    return file.isEmpty() ? description : file + QStringLiteral(": ") + description;
}

} // namespace

DesktopFilePicker::DesktopFilePicker(QQmlEngine *engine) : DesktopFilePicker(engine, Options{}) {}

DesktopFilePicker::DesktopFilePicker(QQmlEngine *engine, Options options)
    : _engine(engine), _options(std::move(options))
{
    if (_options.settingsFile.isEmpty())
        _options.settingsFile = defaultSettingsFile();
}

QString DesktopFilePicker::startFolder() const
{
    const QSettings settings(_options.settingsFile, QSettings::IniFormat);
    const QString remembered = settings.value(kLastFolderKey).toString();
    // The folder may have been deleted or its drive unplugged since it was stored.
    if (!remembered.isEmpty() && QDir(remembered).exists())
        return remembered;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QDir(pictures).exists())
        return pictures;
    return QDir::homePath();
}

void DesktopFilePicker::_rememberFolder(const QString &folder) const
{
    QSettings settings(_options.settingsFile, QSettings::IniFormat);
    settings.setValue(kLastFolderKey, folder);
    // setValue changes the settings in memory; sync writes the file now, so that status can report
    // a failure.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qCWarning(lcFilePicker) << "Cannot keep the last folder in" << _options.settingsFile;
}

std::unique_ptr<QObject> DesktopFilePicker::_openDialog(const QVariantMap &properties) const
{
    if (!_engine)
        throw FileSystemError("The file dialog has no QML engine");
    // Loading at once is asked for because the state is checked right below; a component still
    // loading counts as failed. The component ends with this method, while the dialog it created
    // passes to the caller.
    QQmlComponent component(_engine, _options.dialog, QQmlComponent::PreferSynchronous);
    std::unique_ptr<QObject> dialog;
    if (component.isReady())
        dialog.reset(component.createWithInitialProperties(properties));
    if (!dialog) {
        qCWarning(lcFilePicker).noquote() << "Cannot load the file dialog:" << component.errorString().trimmed();
        throw FileSystemError(QStringLiteral("Cannot load the file dialog: ") + loadFailure(component));
    }
    if (auto *window = qobject_cast<QWindow *>(dialog.get())) {
        // The parent is set before show, so that the window manager knows from the start which
        // window the dialog belongs to.
        window->setTransientParent(ownerWindow(_engine));
        window->show();
        window->requestActivate();
    }
    return dialog;
}

QCoro::Task<QStringList> DesktopFilePicker::pickFiles(QString title, QStringList extensions, bool multiple)
{
    const QString start = startFolder();
    auto dialog = _openDialog({
        {QStringLiteral("title"), title.isEmpty() ? kFilesTitle : title},
        {QStringLiteral("startFolder"), QUrl::fromLocalFile(start)},
        {QStringLiteral("extensions"), extensions},
        {QStringLiteral("multiple"), multiple},
    });
    // The waiter is declared after the dialog and so destroyed before it. Both live in the
    // coroutine's frame and stay alive while it is suspended.
    DialogWaiter waiter(dialog.get());
    const bool accepted = co_await qCoro(&waiter, &DialogWaiter::finished);
    if (!accepted)
        co_return QStringList();
    const QStringList paths = dialog->property("selectedPaths").toStringList();
    const QString folder = dialog->property("currentFolder").toUrl().toLocalFile();
    // Cancelling or an empty choice leaves the remembered folder as it was.
    if (!paths.isEmpty() && !folder.isEmpty())
        _rememberFolder(folder);
    co_return paths;
}

QCoro::Task<std::optional<QString>> DesktopFilePicker::pickFolder(QString title)
{
    // Starts in the home folder each time and neither reads nor changes the folder remembered for
    // files.
    auto dialog = _openDialog({
        {QStringLiteral("title"), title.isEmpty() ? kFolderTitle : title},
        {QStringLiteral("startFolder"), QUrl::fromLocalFile(QDir::homePath())},
        {QStringLiteral("chooseFolder"), true},
    });
    DialogWaiter waiter(dialog.get());
    const bool accepted = co_await qCoro(&waiter, &DialogWaiter::finished);
    const QStringList paths = dialog->property("selectedPaths").toStringList();
    // Accepting without a path counts as cancelling, which also keeps first() off an empty list.
    if (!accepted || paths.isEmpty())
        co_return std::nullopt;
    co_return paths.first();
}

} // namespace ferlox
