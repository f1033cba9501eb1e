/*
 * Lets a test watch and drive the running interface through files in one folder. Each probe is a
 * timer that polls for request files, removes a request once it is picked up, acts on it and
 * writes a result file. The scene probe also writes the visible texts on each look and a picture
 * on some of them; the tray probe writes only when asked. Both work on the items and menu the user
 * sees, through the same tree walk and text lookup for reading and clicking.
 */
#include "scene_probe.h"

#include "tray_icon.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QMouseEvent>
#include <QQuickItem>
#include <QSaveFile>
#include <QTimer>

namespace ferlox {

namespace {

// How often the probe looks at the scene; a screenshot is taken every few looks, because
// drawing one with software OpenGL takes a noticeable share of the CPU.
constexpr int kProbeIntervalMs = 1000;
constexpr int kLooksPerScreenshot = 3;
// The tray's picture: the icon's size in a panel and the panel strip's height and colour.
constexpr int kTrayIconPixels = 24;
constexpr int kPanelPixels = 32;
const QColor kPanelColour(0x2B, 0x2B, 0x2B);

// isVisible already takes the parents into account, but opacity is the item's own value; walk
// makes up for that by skipping the whole subtree of a transparent item.
bool isShown(const QQuickItem *item)
{
    return item->isVisible() && item->opacity() > 0.0;
}

// Visits a parent before its children, and children in childItems order. Items that are covered by
// others or lie outside the window are still visited.
template <typename Visit>
void walk(QQuickItem *item, const Visit &visit)
{
    if (!item || !isShown(item))
        return;
    visit(item);
    for (QQuickItem *child : item->childItems())
        walk(child, visit);
}

QString textOf(const QQuickItem *item)
{
    const QVariant text = item->property("text");
    // Only a real QString counts, so an item without a text property, or with one of another type,
    // gives an empty text.
    return text.metaType() == QMetaType::fromType<QString>() ? text.toString() : QString();
}

void sendMouse(QQuickWindow *window, QEvent::Type type, const QPointF &position)
{
    // The buttons argument is the state after the event: left is held after the press and nothing
    // after the release.
    QMouseEvent event(type, position, window->mapToGlobal(position), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &event);
}

void writeFile(const QString &path, const QByteArray &data)
{
    // QSaveFile replaces the target only on commit, so a polling reader sees the old content or
    // the new, never a part. If the file cannot be opened, the old one stays.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(data);
        file.commit();
    }
}

// A panel strip with the icon at its right end, the menu opened beneath it.
QImage trayPicture(const QIcon &icon, QMenu *menu)
{
    // The menu may never have been shown, so it is styled and sized here before its picture is
    // taken.
    menu->ensurePolished();
    menu->adjustSize();
    const QPixmap menuPixmap = menu->grab();
    // On a scaled screen the pixmap has more pixels than the menu's logical size. At a ratio of 2,
    // a 400 by 300 pixmap counts as 200 by 150, and the picture becomes 200 by 182 with the strip.
    const QSize menuSize = menuPixmap.deviceIndependentSize().toSize();
    QImage picture(menuSize.width(), kPanelPixels + menuSize.height(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(0, 0, picture.width(), kPanelPixels, kPanelColour);
    // (32 - 24) / 2 leaves 4 pixels around the icon; in a picture 200 wide it is drawn at x = 172,
    // y = 4.
    const int margin = (kPanelPixels - kTrayIconPixels) / 2;
    icon.paint(&painter, picture.width() - kTrayIconPixels - margin, margin, kTrayIconPixels, kTrayIconPixels);
    painter.drawPixmap(0, kPanelPixels, menuPixmap);
    return picture;
}

QStringList menuEntries(const QMenu *menu)
{
    QStringList entries;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator() && action->isVisible())
            entries << action->text();
    }
    return entries;
}

} // namespace

QStringList visibleSceneTexts(QQuickWindow *window)
{
    QStringList texts;
    if (!window)
        return texts;
    walk(window->contentItem(), [&](QQuickItem *item) {
        const QString text = textOf(item);
        if (!text.isEmpty())
            texts.append(text);
    });
    return texts;
}

bool clickSceneText(QQuickWindow *window, const QString &text)
{
    if (!window)
        return false;
    QQuickItem *target = nullptr;
    walk(window->contentItem(), [&](QQuickItem *item) {
        // The walk cannot stop early, so the check on target keeps the first match.
        if (!target && textOf(item) == text)
            target = item;
    });
    if (!target)
        return false;
    // The centre is mapped from the item to the window: a 100 by 40 item placed at (20, 60) is
    // clicked at (70, 80). The window delivers the events by position, so an item lying on top
    // receives them, and true only means they were sent.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    sendMouse(window, QEvent::MouseButtonPress, centre);
    sendMouse(window, QEvent::MouseButtonRelease, centre);
    return true;
}

void startSceneProbeFromEnvironment(QQuickWindow *window)
{
    const QString folder = qEnvironmentVariable("FERLOX_SCENE_PROBE");
    if (folder.isEmpty() || !window)
        return;
    QDir().mkpath(folder);
    // As a child of the window the timer ends with it, so the captured pointer is not used
    // afterwards.
    auto *timer = new QTimer(window);
    // The counter outlives this function, so the lambda shares ownership of it. Looks 0, 3, 6 and
    // so on take a picture; looks at a hidden window count too.
    auto looks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, window, [window, folder, looks] {
        const QString clickPath = folder + QStringLiteral("/click");
        QFile click(clickPath);
        if (click.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(click.readAll()).trimmed();
            click.close();
            // The request is removed before the click, so one file gives one click, and
            // click.result appears only after the events were delivered.
            QFile::remove(clickPath);
            writeFile(folder + QStringLiteral("/click.result"), clickSceneText(window, text) ? "clicked\n" : "not found\n");
        }
        // A close asked for as the window manager would (its close button); the time it was
        // asked is written first, so a test can time what follows.
        if (QFile::remove(folder + QStringLiteral("/close"))) {
            writeFile(folder + QStringLiteral("/close.result"),
                      QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + '\n');
            window->close();
        }
        writeFile(folder + QStringLiteral("/scene.txt"), visibleSceneTexts(window).join(QLatin1Char('\n')).toUtf8() + '\n');
        // A hidden window is not drawn: grabbing it would render it off screen.
        if ((*looks)++ % kLooksPerScreenshot == 0 && window->isVisible()) {
            // Written beside and renamed, so a reader never sees half a picture.
            const QString png = folder + QStringLiteral("/scene.png");
            // The format is named because the ".new" ending does not tell it.
            if (window->grabWindow().save(png + QStringLiteral(".new"), "PNG")) {
                // QFile::rename does not replace an existing file, so the old picture goes first;
                // for a moment there is no scene.png.
                QFile::remove(png);
                QFile::rename(png + QStringLiteral(".new"), png);
            }
        }
    });
    timer->start(kProbeIntervalMs);
}

void startTrayProbeFromEnvironment(TrayIcon &tray)
{
    const QString folder = qEnvironmentVariable("FERLOX_SCENE_PROBE");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    auto *timer = new QTimer(&tray);
    QObject::connect(timer, &QTimer::timeout, &tray, [&tray, folder] {
        const QString requestPath = folder + QStringLiteral("/tray");
        QFile request(requestPath);
        if (!request.open(QIODevice::ReadOnly))
            return;
        const QString name = QString::fromUtf8(request.readAll()).trimmed();
        request.close();
        QFile::remove(requestPath);
        // The icon is saved only if the menu's picture was, and "saved" needs both. The icon is
        // requested at 48 pixels, twice its panel size.
        const bool saved = trayPicture(tray.icon(), tray.menu()).save(folder + QStringLiteral("/tray-menu.png"), "PNG")
                           && tray.icon().pixmap(kTrayIconPixels * 2).save(
                               folder + QStringLiteral("/tray-icon-%1.png").arg(name), "PNG");
        writeFile(folder + QStringLiteral("/tray-menu.txt"), menuEntries(tray.menu()).join(QLatin1Char('\n')).toUtf8() + '\n');
        // Written last, so a test that waits for this file finds the others already finished.
        writeFile(folder + QStringLiteral("/tray.result"), saved ? "saved\n" : "not saved\n");
    });
    timer->start(kProbeIntervalMs);
}

} // namespace ferlox
