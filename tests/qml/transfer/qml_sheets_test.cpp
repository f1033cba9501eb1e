// Runs the Qt Quick tests of the transfer queue, the sheets and the dialogs against App's
// QML module, with the thumbnail provider and a sample picture.
#include "features/transfer/thumbnail_provider.h"
#include "folder_rows.h"
#include "history_rows.h"
#include "task_rows.h"

#include "../network_probe.h"

#include <QColor>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE int requests() const { return ferlox::test::CountingNetworkFactory::requests(); }

public Q_SLOTS:
    void applicationAvailable() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        // networkProbe.requests(): what the engine has fetched so far.
        engine->setNetworkAccessManagerFactory(&_network);
        engine->rootContext()->setContextProperty(QStringLiteral("networkProbe"), this);
        // The thumbnails' state files go to the test's own folder, not the user's.
        engine->addImageProvider(QString::fromLatin1(ferlox::ThumbnailProvider::kProviderId),
                                 new ferlox::ThumbnailProvider(_folder.path()));
        // Named like a HEIC photo, holding PNG data: the decoder goes by the content.
        const QString picture = _folder.filePath(QStringLiteral("sample.HEIC"));
        if (!QFile::exists(picture)) {
            QImage image(320, 240, QImage::Format_RGB32);
            image.fill(QColor(0x3c, 0x8d, 0xbc));
            image.save(picture, "PNG");
        }
        engine->rootContext()->setContextProperty(QStringLiteral("sampleImagePath"), picture);
        engine->rootContext()->setContextProperty(QStringLiteral("historyRows"), &_historyRows);
        engine->rootContext()->setContextProperty(QStringLiteral("folderRows"), &_folderRows);
        engine->rootContext()->setContextProperty(QStringLiteral("taskRows"), &_taskRows);
    }

private:
    ferlox::test::CountingNetworkFactory _network;
    QTemporaryDir _folder;
    HistoryRows _historyRows;
    FolderRows _folderRows;
    TaskRows _taskRows;
};

QUICK_TEST_MAIN_WITH_SETUP(qml_sheets_test, Setup)

#include "qml_sheets_test.moc"
