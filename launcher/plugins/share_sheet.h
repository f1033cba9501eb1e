#pragma once

#include "platform/desktop_portal.h"
#include "platform/plugin_registry.h"
#include "support/errors.h"

#include <QPointer>
#include <QQmlEngine>
#include <memory>
#include <optional>

namespace ferlox {

Q_DECLARE_LOGGING_CATEGORY(lcShare)

// What the user can do with a file from the share sheet.
enum class ShareAction {
    OpenWithDefault,   // the desktop's default application for the file
    ChooseApplication, // the portal's application chooser
    CopyToClipboard,   // the file itself, as a file manager copies it
    SaveCopy,          // a copy in a folder the user picks
};

// Asks the user which share action to take; no value when the sheet is dismissed.
class ShareChooser {
public:
    virtual ~ShareChooser() = default;
    virtual QCoro::Task<std::optional<ShareAction>> choose(QString path) = 0;
};

// The share sheet as a small modal window of the QML engine's style.
class QmlShareChooser final : public ShareChooser {
public:
    explicit QmlShareChooser(QQmlEngine *engine) : _engine(engine) {}
    QCoro::Task<std::optional<ShareAction>> choose(QString path) override;

private:
    QPointer<QQmlEngine> _engine;
};

// The share sheet plug-in: the user picks an action, which is then carried out. Opening
// goes through the portal's OpenURI (an application chooser when asked), falling back to
// the desktop's default application when no portal answers; saving a copy asks the
// registry's folder picker. Completes when the action is done; a dismissed sheet does
// nothing. A failed action throws a FileSystemError with its reason.
class DesktopShareSheet final : public platform::ShareSheetPlugin {
public:
    explicit DesktopShareSheet(std::shared_ptr<ShareChooser> chooser,
                               QDBusConnection bus = QDBusConnection::sessionBus());

    QCoro::Task<bool> shareFile(QString path) override;
    QCoro::Task<> perform(ShareAction action, QString path) const;

private:
    QCoro::Task<> open(QString path, bool ask) const;
    QCoro::Task<> saveCopy(QString path) const;

    std::shared_ptr<ShareChooser> _chooser;
    platform::DesktopPortal _portal;
};

// Puts the file on the clipboard the way file managers do (URI list and the GNOME form), with
// its path as text for pasting into text fields.
void copyFileToClipboard(const QString &path);

// Copies path into folder under its own name, or "name (n).ext" when that is taken; returns
// the path written. Throws FileSystemError when no copy can be made.
QString copyIntoFolder(const QString &path, const QString &folder);

} // namespace ferlox
