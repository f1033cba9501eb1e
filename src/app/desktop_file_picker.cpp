#include "app/desktop_file_picker.h"

#include "app/dialog_waiter.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QUrl>
#include <memory>

namespace ferlox {

DialogWaiter::DialogWaiter(QObject *dialog)
{
    connect(dialog, SIGNAL(accepted()), this, SLOT(onAccepted()));
    connect(dialog, SIGNAL(rejected()), this, SLOT(onRejected()));
}

namespace {

std::unique_ptr<QObject> createDialog(QQmlEngine *engine, const char *type)
{
    QQmlComponent component(engine);
    component.setData(QByteArray("import QtQuick.Dialogs\n") + type + " {}\n", QUrl());
    std::unique_ptr<QObject> dialog(component.create());
    if (!dialog)
        throw std::runtime_error(component.errorString().toStdString());
    if (auto *window = qobject_cast<QQuickWindow *>(QGuiApplication::focusWindow()))
        dialog->setProperty("parentWindow", QVariant::fromValue(window));
    return dialog;
}

} // namespace

QCoro::Task<QStringList> DesktopFilePicker::pickFiles(QString title, QStringList extensions, bool multiple)
{
    if (!m_engine)
        co_return QStringList();
    auto dialog = createDialog(m_engine, "FileDialog");
    dialog->setProperty("title", title);
    dialog->setProperty("fileMode", multiple ? 1 : 0); // OpenFiles : OpenFile
    if (!extensions.isEmpty()) {
        QStringList patterns;
        for (const QString &extension : extensions)
            patterns << QStringLiteral("*.") + extension;
        dialog->setProperty("nameFilters", QStringList{patterns.join(QLatin1Char(' '))});
    }
    DialogWaiter waiter(dialog.get());
    QMetaObject::invokeMethod(dialog.get(), "open");
    const bool accepted = co_await qCoro(&waiter, &DialogWaiter::finished);
    QStringList paths;
    if (accepted) {
        const auto urls = dialog->property("selectedFiles").value<QList<QUrl>>();
        for (const QUrl &url : urls)
            paths << url.toLocalFile();
    }
    co_return paths;
}

QCoro::Task<std::optional<QString>> DesktopFilePicker::pickFolder(QString title)
{
    if (!m_engine)
        co_return std::nullopt;
    auto dialog = createDialog(m_engine, "FolderDialog");
    dialog->setProperty("title", title);
    DialogWaiter waiter(dialog.get());
    QMetaObject::invokeMethod(dialog.get(), "open");
    const bool accepted = co_await qCoro(&waiter, &DialogWaiter::finished);
    if (!accepted)
        co_return std::nullopt;
    co_return dialog->property("selectedFolder").toUrl().toLocalFile();
}

} // namespace ferlox
