// The list of waiting offers on screen (IncomingOffers) with 10,000 offers in its model: how
// long the first frame takes, how many offer rows exist and how much memory the process holds
// afterwards. Given the path of another IncomingOffers.qml, for instance the element as it was
// before it became a list view
//   git show <commit>:src/features/devices/IncomingOffers.qml > /tmp/IncomingOffers.qml
// the same is measured for that element, in a process of its own, in the same run:
//   offer_view_bench [OTHER_QML]
#include "app/ferlox_app.h"
#include "features/devices/device_list_model.h"
#include "resident_memory.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <cstdio>

using namespace ferlox;

namespace {

constexpr int kOffers = 10000;

int countNamed(const QQuickItem *item, const QString &name)
{
    int found = item->objectName() == name ? 1 : 0;
    for (const QQuickItem *child : item->childItems())
        found += countNamed(child, name);
    return found;
}

QList<PullOffer> offers()
{
    NearbyDevice device;
    device.deviceId = QStringLiteral("lister");
    device.name = QStringLiteral("Pixel 8 Pro");
    QList<PullOffer> list;
    for (int i = 0; i < kOffers; ++i)
        list.append(PullOffer{QStringLiteral("o%1").arg(i), QStringLiteral("IMG_%1.jpg").arg(i), 2400000 + i,
                              Timestamp::now(), device});
    return list;
}

// qmlFile: empty for the element of the Ferlox module.
int measure(const QString &label, const QString &qmlFile)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    OfferListModel model;
    model.setOffers(offers());
    engine.rootContext()->setContextProperty(QStringLiteral("offerRows"), &model);
    QQmlComponent component(&engine);
    if (qmlFile.isEmpty())
        component.setData("import Ferlox\nIncomingOffers { width: 640; model: offerRows }", QUrl());
    else
        component.loadUrl(QUrl::fromLocalFile(qmlFile));
    QQuickWindow window;
    window.resize(640, 800);
    const double before = residentMiB();
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{QStringLiteral("model"),
                                                                             QVariant::fromValue(&model)}}));
    auto *item = qobject_cast<QQuickItem *>(object.get());
    if (!item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    item->setWidth(640);
    item->setParentItem(window.contentItem());
    window.show();
    window.grabWindow(); // lays out and draws one frame
    std::printf("%-12s first frame %8.1f ms, offer rows %5d, memory +%7.1f MiB\n", qPrintable(label),
                timer.nsecsElapsed() / 1e6, countNamed(item, QStringLiteral("offerRow")), residentMiB() - before);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    FerloxApp::registerTypes();
    const QStringList arguments = app.arguments();
    if (arguments.size() > 2 && arguments.at(1) == QLatin1String("--child"))
        return measure(arguments.at(2), arguments.value(3));
    std::printf("The waiting offers with %d offers in the model:\n", kOffers);
    std::fflush(stdout);
    QList<QStringList> runs{{QStringLiteral("--child"), QStringLiteral("list view")}};
    if (arguments.size() > 1)
        runs.append({QStringLiteral("--child"), QStringLiteral("other"), arguments.at(1)});
    for (const QStringList &run : runs) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), run);
        child.waitForFinished(-1);
    }
    return 0;
}
