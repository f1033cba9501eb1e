// Runs the Qt Quick Test files given with -input against the Ferlox module in the Material
// style, as the application shows them. FERLOX_SCREENSHOT_DIR, when set, is where the
// screenshot tests write their pictures (exposed to QML as `screenshotDir`).
#include "../network_probe.h"
#include "../transfer/task_rows.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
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
        const QString screenshotDir = qEnvironmentVariable("FERLOX_SCREENSHOT_DIR");
        if (!screenshotDir.isEmpty())
            QDir().mkpath(screenshotDir);
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"), screenshotDir);
        engine->rootContext()->setContextProperty(QStringLiteral("taskRows"), &_taskRows);
    }

private:
    ferlox::test::CountingNetworkFactory _network;
    TaskRows _taskRows;
};

QUICK_TEST_MAIN_WITH_SETUP(devices, Setup)

#include "qml_devices_runner.moc"
