// The window's browser session: the app bar's action opens the sheet with the session's
// QR code and address; the QR code read back from a picture of the window (zbarimg) is that
// address; a browser that opens it is asked about in the sheet, and the answer given there
// lets it in. Pictures of the sheet (light and dark, wide and narrow) are kept in screens/
// of the build folder.
#include "main.h"
#include "features/devices/devices_page.h"
#include "platform/app_folders.h"
#include "support/json.h"
#include "theme/ferlox_theme.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QQmlEngine>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kScreens = QStringLiteral(FERLOX_SCREENS_DIR);

// The text of the QR code in a picture, read by zbarimg; empty when none is found.
QString decodeQr(const QString &picture)
{
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), picture});
    if (!zbar.waitForFinished(30000) || zbar.exitCode() != 0)
        return QString();
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

void saveScreen(QQuickWindow *window, const QString &name)
{
    QDir().mkpath(kScreens);
    const QImage image = window->grabWindow();
    EXPECT_FALSE(image.isNull()) << name.toStdString();
    image.save(kScreens + QLatin1Char('/') + name);
}

template <typename Check>
bool waitUntil(Check check, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!check() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return check();
}

// An item by its object name among the visual children (a Repeater's rows have no QObject
// parent).
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

QString accessOf(QNetworkAccessManager &manager, const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)");
    QNetworkReply *reply = manager.get(request);
    waitUntil([reply] { return reply->isFinished(); });
    const auto state = ferlox::tryParseJson(reply->readAll());
    reply->deleteLater();
    return state && state->contains("access") ? QString::fromStdString((*state)["access"].get<std::string>())
                                              : QString();
}

TEST(WebSheet, TheSheetShowsTheSessionAndAsksAboutEachBrowser)
{
    QQmlApplicationEngine engine;
    ASSERT_TRUE(ferlox::startApp(engine));
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    window->resize(420, 860);
    auto *page = window->findChild<ferlox::DevicesPageState *>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([page] { return page->context()->hasServices() && page->context()->transfer().port() != 0; }));

    auto *action = window->findChild<QQuickItem *>(QStringLiteral("webSessionAction"));
    ASSERT_NE(action, nullptr);
    QMetaObject::invokeMethod(action, "clicked");
    QObject *qr = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        qr = window->findChild<QObject *>(QStringLiteral("webSessionQr"));
        return qr && qr->property("modules").toInt() > 0;
    }));
    auto *urlText = window->findChild<QObject *>(QStringLiteral("webSessionUrl"));
    ASSERT_NE(urlText, nullptr);
    const QUrl shown(urlText->property("text").toString());
    EXPECT_TRUE(shown.path().startsWith(QStringLiteral("/w/"))) << shown.toString().toStdString();
    EXPECT_EQ(shown.port(), page->context()->transfer().port());
    // The QR code holds exactly that address (a 21 + 4k module symbol), read back from a
    // picture of the window as a phone's camera would.
    EXPECT_EQ((qr->property("modules").toInt() - 21) % 4, 0);
    waitUntil([] { return false; }, 400); // the sheet has risen
    saveScreen(window, QStringLiteral("web-sheet-qr.png"));
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is missing";
    const QString decoded = decodeQr(kScreens + QStringLiteral("/web-sheet-qr.png"));
    ASSERT_EQ(decoded, shown.toString());

    // The address read from the picture is the one the browser opens.
    QNetworkAccessManager manager;
    QUrl state(decoded);
    state.setPath(state.path() + QStringLiteral("state"));
    EXPECT_EQ(accessOf(manager, state), QStringLiteral("waiting"));

    auto *consent = window->findChild<QQuickItem *>(QStringLiteral("webSessionConsent"));
    ASSERT_NE(consent, nullptr);
    ASSERT_TRUE(waitUntil([consent] { return consent->isVisible(); }));
    waitUntil([] { return false; }, 300);
    saveScreen(window, QStringLiteral("web-sheet-consent.png"));

    auto *allow = window->findChild<QQuickItem *>(QStringLiteral("webSessionAllow"));
    ASSERT_NE(allow, nullptr);
    QMetaObject::invokeMethod(allow, "clicked");
    EXPECT_EQ(accessOf(manager, state), QStringLiteral("allowed"));
    EXPECT_TRUE(waitUntil([consent] { return !consent->isVisible(); }));

    // A text from the browser shows in the sheet as the characters it holds; one typed in
    // the sheet reaches the browser's state.
    const QString note = QStringLiteral("<b>会议室</b> 3F");
    QNetworkRequest textRequest(QUrl(state.toString().replace(QStringLiteral("/state"), QStringLiteral("/text"))));
    textRequest.setRawHeader("User-Agent", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)");
    textRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
    QNetworkReply *sent = manager.post(textRequest, note.toUtf8());
    waitUntil([sent] { return sent->isFinished(); });
    EXPECT_EQ(sent->readAll(), "ok");
    sent->deleteLater();
    QObject *shownText = nullptr;
    EXPECT_TRUE(waitUntil([&] {
        shownText = findItem(window->contentItem(), QStringLiteral("webSessionReceivedText"));
        return shownText != nullptr;
    }));
    if (shownText) {
        EXPECT_EQ(shownText->property("text").toString(), QStringLiteral("浏览器 · iPhone：") + note);
        EXPECT_EQ(shownText->property("textFormat").toInt(), 0); // Text.PlainText
    }
    auto *input = window->findChild<QObject *>(QStringLiteral("webSessionTextInput"));
    auto *sendText = window->findChild<QObject *>(QStringLiteral("webSessionSendText"));
    ASSERT_TRUE(input && sendText);
    input->setProperty("text", QStringLiteral("来自电脑的文字"));
    QMetaObject::invokeMethod(sendText, "clicked");
    QNetworkRequest stateRequest(state);
    stateRequest.setRawHeader("User-Agent", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)");
    QNetworkReply *reply = manager.get(stateRequest);
    waitUntil([reply] { return reply->isFinished(); });
    EXPECT_TRUE(QString::fromUtf8(reply->readAll()).contains(QStringLiteral("来自电脑的文字")));
    reply->deleteLater();

    // The sheet in both schemes, in the wide and the narrow layout.
    auto *theme = engine.singletonInstance<ferlox::FerloxTheme *>(qmlTypeId("Ferlox", 1, 0, "FerloxTheme"));
    ASSERT_NE(theme, nullptr);
    struct Size {
        const char *name;
        int width;
        int height;
    };
    for (const bool dark : {false, true}) {
        theme->setDark(dark);
        for (const Size size : {Size{"wide", 1280, 800}, Size{"narrow", 420, 860}}) {
            window->resize(size.width, size.height);
            waitUntil([] { return false; }, 500); // laid out and drawn again
            saveScreen(window, QStringLiteral("web-sheet-%1-%2.png")
                                   .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                        QLatin1String(size.name)));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ferlox-web-sheet-XXXXXX"));
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    QGuiApplication app(argc, argv);
    ferlox::platform::configureApplicationIdentity();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
