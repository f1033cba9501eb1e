/*
 * Keeps a tray icon, its tooltip and its pause entry in step with the transfer tasks and the
 * page's paused state. Changes of either kind end in _update, which derives everything afresh from
 * _tasks and the page, so the order in which they arrive does not matter. In the other direction,
 * the menu and clicks on the icon act on the page or call the two actions given to the
 * constructor.
 */
#include "tray_icon.h"

#include "features/devices/devices_page.h"
#include "support/event_stream.h"

#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <algorithm>

namespace ferlox {

namespace {

// The tray's pictures are glyphs of the icon font the screens use, in the theme's colour.
constexpr int kIconPixels = 64;
const QColor kIconColour(0x17, 0x6B, 0x87);

// The font replaces a whole word such as "download" by one glyph. It has to be available before a
// TrayIcon is built, since the pictures are drawn once in the constructor and a substitute font
// would draw the letters.
QIcon glyphIcon(const QString &ligature)
{
    QPixmap pixmap(kIconPixels, kIconPixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(kIconPixels);
    painter.setFont(font);
    painter.setPen(kIconColour);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, ligature);
    return QIcon(pixmap);
}

// Tasks in any other status count neither for the picture nor for the tooltip's numbers.
bool isMoving(const TransferTask &task)
{
    return task.status == TransferStatus::connecting || task.status == TransferStatus::transferring;
}

} // namespace

bool TrayIcon::available()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// Two tasks receiving and one sending give "Ferlox · 正在接收 2 个文件，正在发送 1 个文件". The paused text
// appears only when nothing moves, so running transfers hide it.
QString TrayIcon::toolTipFor(const QList<TransferTask> &tasks, bool paused)
{
    qsizetype receiving = 0;
    qsizetype sending = 0;
    for (const TransferTask &task : tasks) {
        if (!isMoving(task))
            continue;
        if (task.direction == TransferDirection::receiving)
            ++receiving;
        else
            ++sending;
    }
    QStringList parts;
    if (receiving > 0)
        parts << QStringLiteral("正在接收 %1 个文件").arg(receiving);
    if (sending > 0)
        parts << QStringLiteral("正在发送 %1 个文件").arg(sending);
    if (parts.isEmpty())
        parts << (paused ? QStringLiteral("已暂停接收") : QStringLiteral("等待接收"));
    return QStringLiteral("Ferlox · ") + parts.join(QStringLiteral("，"));
}

TrayIcon::TrayIcon(DevicesPageState &page, Action showWindow, Action quit, QObject *parent)
    : QObject(parent),
      _page(&page),
      _menu(std::make_unique<QMenu>()),
      _icon(new QSystemTrayIcon(this)),
      _idleIcon(glyphIcon(QStringLiteral("download"))),
      _activeIcon(glyphIcon(QStringLiteral("downloading"))),
      _pausedIcon(glyphIcon(QStringLiteral("pause_circle")))
{
    connect(_menu->addAction(QStringLiteral("打开 Ferlox")), &QAction::triggered, this, showWindow);
    connect(_menu->addAction(QStringLiteral("接收目录")), &QAction::triggered, this, [this] {
        // The page is held by a QPointer, so the entry does nothing once the page is gone.
        if (_page)
            _page->settings()->openReceiveDirectory();
    });
    // Created without a text, which _update sets. It must exist before the connections and the
    // first _update below, because _update uses the pointer unchecked.
    _pauseAction = _menu->addAction(QString());
    connect(_pauseAction, &QAction::triggered, this, [this] {
        if (_page)
            _page->setReceivingPaused(!_page->receivingPaused());
    });
    _menu->addSeparator();
    connect(_menu->addAction(QStringLiteral("退出")), &QAction::triggered, this, quit);
    // The tray icon does not take ownership of the menu; _menu keeps it, which is why the
    // destructor deletes the icon first.
    _icon->setContextMenu(_menu.get());
    // Other reasons, such as the right click that opens the menu, must not bring up the window.
    connect(_icon, &QSystemTrayIcon::activated, this, [showWindow](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showWindow();
    });
    connect(&page, &DevicesPageState::receivingPausedChanged, this, &TrayIcon::_update);
    // Without services there is no subscription: _tasks stays empty and the icon shows only idle
    // or paused.
    if (AppContext *context = page.context(); context && context->hasServices())
        ferlox::subscribe(&context->transfer(), &TransferService::tasksChanged, this,
                          [this](const QList<TransferTask> &tasks) { _onTasks(tasks); });
    // Runs before show(), so the icon already has a picture and tooltip when it appears.
    _update();
    _icon->show();
}

TrayIcon::~TrayIcon()
{
    // The icon goes before the menu it shows.
    delete _icon;
}

QIcon TrayIcon::icon() const
{
    return _icon->icon();
}

void TrayIcon::_onTasks(const QList<TransferTask> &tasks)
{
    // Kept because a change of the paused state also runs _update, which then needs the latest
    // tasks.
    _tasks = tasks;
    _update();
}

void TrayIcon::_update()
{
    const bool paused = _page && _page->receivingPaused();
    _pauseAction->setText(paused ? QStringLiteral("恢复接收") : QStringLiteral("暂停接收"));
    const bool moving = std::any_of(_tasks.cbegin(), _tasks.cend(), isMoving);
    // Moving files win over the paused state, matching the tooltip: pausing during a transfer
    // changes the menu entry at once, but the paused picture appears only when nothing moves.
    _icon->setIcon(moving ? _activeIcon : paused ? _pausedIcon : _idleIcon);
    _icon->setToolTip(toolTipFor(_tasks, paused));
}

} // namespace ferlox
