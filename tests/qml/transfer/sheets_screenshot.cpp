// Renders the transfer queue, the sheets and the dialogs in the light and the dark scheme,
// saves each as a PNG and checks that the texts each scene must show are on screen and that
// the scene reports no fault of its layout.
#include "features/transfer/thumbnail_provider.h"
#include "folder_rows.h"
#include "history_rows.h"
#include "task_rows.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

namespace {

// Long enough for a sheet's or dialog's opening animation and the thumbnails' decoding.
constexpr int kSettleMs = 900;

// Runs an event loop instead of sleeping, so that animations, timers and results from other
// threads are handled while it waits.
void settle()
{
    QEventLoop loop;
    QTimer::singleShot(kSettleMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// Gathers texts depth first. An invisible item ends the descent, since its children are invisible
// too; opacity and clipping are not looked at, so a text scrolled out of view still counts.
void collectTexts(QQuickItem *item, QStringList &texts)
{
    if (!item->isVisible())
        return;
    // An item without a text property gives an invalid variant, which the type test skips.
    const QVariant text = item->property("text");
    if (text.metaType().id() == QMetaType::QString && !text.toString().isEmpty())
        texts.append(text.toString());
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}

} // namespace

// Takes the output folder as an optional argument. Exits with 0 when all checks pass, 1 when a
// text is missing or a fault is reported, and 2 when the scene gives no window.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QTextStream out(stdout);
    const QString outputDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screens");
    QDir().mkpath(outputDir);

    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("IMG_0001.HEIC"));
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(0x3c, 0x8d, 0xbc));
    // The format is named because save() would otherwise choose it from the HEIC suffix.
    image.save(picture, "PNG");

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The thumbnails' state files go to the scene's own folder, not the user's.
    engine.addImageProvider(QString::fromLatin1(ferlox::ThumbnailProvider::kProviderId),
                            new ferlox::ThumbnailProvider(folder.path()));
    // This and the other context properties are set before load(), as the scene's bindings are
    // first evaluated there.
    engine.rootContext()->setContextProperty(QStringLiteral("sampleImagePath"), picture);
    HistoryRows historyRows;
    engine.rootContext()->setContextProperty(QStringLiteral("historyRows"), &historyRows);
    FolderRows folderRows;
    engine.rootContext()->setContextProperty(QStringLiteral("folderRows"), &folderRows);
    TaskRows taskRows;
    engine.rootContext()->setContextProperty(QStringLiteral("taskRows"), &taskRows);
    engine.load(QUrl::fromLocalFile(QStringLiteral(SHEETS_SCENE)));
    // A local file loads synchronously, so an empty list here already means failure.
    if (engine.rootObjects().isEmpty())
        return 2;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 2;

    // Counts missing texts and layout faults together.
    int missing = 0;
    const QStringList scenes = window->property("sceneNames").toStringList();
    for (const bool dark : {false, true}) {
        QMetaObject::invokeMethod(window, "setDark", Q_ARG(QVariant, dark));
        for (const QString &scene : scenes) {
            QVariant required;
            // Arguments and result are QVariant because untyped QML functions are invoked with
            // that type. The result lists the texts the scene must show.
            QMetaObject::invokeMethod(window, "show", Q_RETURN_ARG(QVariant, required), Q_ARG(QVariant, scene));
            // Picture, texts and faults are all taken after this wait, or they would catch the
            // scene half open.
            settle();
            // A scene named a, in dark, goes to sheets-a-dark.png in the output folder.
            const QString file = QStringLiteral("%1/sheets-%2-%3.png")
                                     .arg(outputDir, scene, dark ? QStringLiteral("dark") : QStringLiteral("light"));
            // Saved before the checks, so a failing scene leaves its picture too.
            window->grabWindow().save(file);
            QStringList texts;
            collectTexts(window->contentItem(), texts);
            for (const QString &text : required.toStringList()) {
                // Matches an item's whole text: a required "12" is not found in "12 MB".
                if (!texts.contains(text)) {
                    out << "missing in " << file << ": " << text << Qt::endl;
                    ++missing;
                }
            }
            QVariant faults;
            QMetaObject::invokeMethod(window, "faults", Q_RETURN_ARG(QVariant, faults), Q_ARG(QVariant, scene));
            for (const QString &fault : faults.toStringList()) {
                out << "wrong in " << file << ": " << fault << Qt::endl;
                ++missing;
            }
            out << "saved " << file << Qt::endl;
        }
    }
    return missing == 0 ? 0 : 1;
}
