/*
 * Runs the share actions behind the sheet as a chain of coroutines: shareFile waits for the
 * chooser's answer and hands it to perform, which picks the step that opens, copies or saves the
 * file. Nothing is kept between calls except the chooser and the portal connection, so the path
 * travels by value through each coroutine. Failures leave as exceptions through the awaited call,
 * while a dismissed sheet or folder picker just ends the chain.
 */
#include "share_sheet.h"

#include "support/async.h"
#include "support/errors.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlComponent>
#include <QUrl>

namespace ferlox {

Q_LOGGING_CATEGORY(lcShare, "ferlox.share")

namespace {

constexpr auto kOpenUri = "org.freedesktop.portal.OpenURI";
// Bound on the names tried for a copy ("name (1).ext" …) before giving up.
constexpr int kMaxCopyNames = 1000;

} // namespace

// Turns the share window's chosen(int) signal into one awaitable signal.
class ShareChoiceWaiter : public QObject {
    Q_OBJECT
public:
    explicit ShareChoiceWaiter(QObject *window)
    {
        // The window's type is defined in QML, so its signal can only be connected by name. The
        // waiter re-emits it as a C++ signal, whose member pointer qCoro needs.
        connect(window, SIGNAL(chosen(int)), this, SLOT(onChosen(int)));
    }

Q_SIGNALS:
    void finished(int action);

private Q_SLOTS:
    void onChosen(int action) { Q_EMIT finished(action); }
};

QCoro::Task<std::optional<ShareAction>> QmlShareChooser::choose(QString path)
{
    // The engine is held by a QPointer; once it has been destroyed the call counts as a dismissed
    // sheet.
    if (!_engine)
        co_return std::nullopt;
    QQmlComponent component(_engine, QUrl(QStringLiteral("qrc:/ferlox/launcher/ShareSheetWindow.qml")));
    std::unique_ptr<QObject> window(component.createWithInitialProperties(
        {{QStringLiteral("fileName"), QFileInfo(path).fileName()}}));
    if (!window)
        throw FileSystemError(QStringLiteral("Cannot show the share sheet: ") + component.errorString());
    // Window and waiter live in the coroutine's frame, so both survive the suspension below. The
    // waiter is declared last and is therefore destroyed before the window it listens to.
    ShareChoiceWaiter waiter(window.get());
    const int action = co_await qCoro(&waiter, &ShareChoiceWaiter::finished);
    QMetaObject::invokeMethod(window.get(), "hide");
    // The window's number is used directly as the enum value: 0 is OpenWithDefault and 3 is
    // SaveCopy, while -1 or 4 count as dismissed. Reordering ShareAction, or adding a value after
    // SaveCopy, needs this check and the QML window changed together.
    if (action < 0 || action > static_cast<int>(ShareAction::SaveCopy))
        co_return std::nullopt;
    co_return static_cast<ShareAction>(action);
}

DesktopShareSheet::DesktopShareSheet(std::shared_ptr<ShareChooser> chooser, QDBusConnection bus)
    : _chooser(std::move(chooser)), _portal(std::move(bus))
{
}

QCoro::Task<bool> DesktopShareSheet::shareFile(QString path)
{
    // The coroutine holds its own reference, so the chooser stays alive while the user decides.
    const std::shared_ptr<ShareChooser> chooser = _chooser;
    const std::optional<ShareAction> action = co_await chooser->choose(path);
    if (!action)
        co_return false;
    // Exceptions pass through to the caller. True is also returned when the user picks SaveCopy
    // and then dismisses the folder picker, since saveCopy returns normally there.
    co_await perform(*action, path);
    co_return true;
}

QCoro::Task<> DesktopShareSheet::perform(ShareAction action, QString path) const
{
    switch (action) {
    case ShareAction::OpenWithDefault:
        co_await open(path, false);
        break;
    case ShareAction::ChooseApplication:
        co_await open(path, true);
        break;
    case ShareAction::CopyToClipboard:
        copyFileToClipboard(path);
        break;
    case ShareAction::SaveCopy:
        co_await saveCopy(path);
        break;
    }
}

QCoro::Task<> DesktopShareSheet::open(QString path, bool ask) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    QVariantList arguments;
    // The portal's OpenFile takes an open descriptor, not a path. QDBusUnixFileDescriptor
    // duplicates the handle, so file still owns and closes its own.
    arguments << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(file.handle()));
    QVariantMap options;
    options.insert(QStringLiteral("ask"), ask);
    const auto response = co_await _portal.request(QString::fromLatin1(kOpenUri), QStringLiteral("OpenFile"),
                                                    arguments, options);
    // An answer from the portal is final: Other becomes an error and every other code ends the
    // action quietly. Only a missing answer leads to the fallback below.
    if (response) {
        if (response->code == platform::PortalResponse::Other)
            throw FileSystemError(QStringLiteral("No application could open the file"));
        co_return;
    }
    // Without a portal there is no chooser: the default application opens the file.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())))
        throw FileSystemError(QStringLiteral("No application could open the file"));
}

QCoro::Task<> DesktopShareSheet::saveCopy(QString path) const
{
    const auto picker = platform::PluginRegistry::instance().plugin<platform::FilePickerPlugin>();
    if (!picker)
        throw FileSystemError(QStringLiteral("No folder picker is available"));
    const std::optional<QString> folder = co_await picker->pickFolder(QStringLiteral("另存副本到"));
    // A blank path is treated like a dismissed picker, because QDir would take an empty one as the
    // working directory and the copy would land there.
    if (!folder || folder->trimmed().isEmpty())
        co_return;
    // The lambda captures both strings by value, so the copying works on its own data.
    const QString written = co_await runOnPool([path, folder = *folder] { return copyIntoFolder(path, folder); });
    qCInfo(lcShare) << "Saved a copy as" << written;
}

void copyFileToClipboard(const QString &path)
{
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    // The clipboard takes ownership of the object in setMimeData, so it is not deleted here.
    auto *data = new QMimeData;
    data->setUrls({url});
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    data->setText(QFileInfo(path).absoluteFilePath());
    QGuiApplication::clipboard()->setMimeData(data);
}

QString copyIntoFolder(const QString &path, const QString &folder)
{
    const QFileInfo source(path);
    const QDir target(folder);
    if (!target.exists())
        throw FileSystemError(QStringLiteral("Folder does not exist: ") + folder);
    // Only the last extension counts as the suffix: "logs.tar.gz" splits into "logs.tar" and
    // ".gz", so its second name is "logs.tar (1).gz".
    const QString base = source.completeBaseName();
    const QString suffix = source.suffix().isEmpty() ? QString() : QLatin1Char('.') + source.suffix();
    for (int n = 0; n < kMaxCopyNames; ++n) {
        // The arg call with several values fills all places in one pass, so a "%2" inside the
        // file's own name stays as it is.
        const QString name = n == 0 ? source.fileName() : QStringLiteral("%1 (%2)%3").arg(base, QString::number(n), suffix);
        const QString destination = target.filePath(name);
        if (QFileInfo::exists(destination))
            continue;
        QFile file(path);
        if (file.copy(destination))
            return destination;
        // QFile::copy never overwrites. If the destination exists now, someone took the name after
        // the check above and the next number is tried; otherwise the failure has another cause
        // and is reported at once.
        if (!QFileInfo::exists(destination))
            throw FileSystemError(QStringLiteral("Cannot save a copy: ") + file.errorString());
    }
    // Reached when the plain name and the numbers 1 to 999 are all taken.
    throw FileSystemError(QStringLiteral("Cannot save a copy: too many files of that name"));
}

} // namespace ferlox

#include "share_sheet.moc"
