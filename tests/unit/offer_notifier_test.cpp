// Notifications for offered files against a fake notification server on a private session bus.
#include "app/offer_notifier.h"
#include "fake_desktop.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using ferlox::NearbyDevice;
using ferlox::OfferNotifier;
using ferlox::PullOffer;
using ferlox::test::FakeDesktop;
using ferlox::test::waitUntil;

namespace {

// The id joins device and file, for example "p/a.jpg", so equal file names from two devices still
// get different ids. The device's display name becomes "Device p".
PullOffer offerFrom(const QString &deviceId, const QString &name)
{
    NearbyDevice device;
    device.deviceId = deviceId;
    device.name = QStringLiteral("Device ") + deviceId;
    return PullOffer{deviceId + QLatin1Char('/') + name, name, 1000, {}, device};
}

class OfferNotifierTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so without a running fake
    // desktop no test goes on to wait for calls.
    void SetUp() override { ASSERT_TRUE(FakeDesktop::isRunning()); }

    // Fetches the recorded calls anew each time, which is why the waiting lambdas call it again
    // instead of keeping a list.
    QList<QJsonObject> notifies() const { return desktop.calls(QStringLiteral("Notifications.Notify")); }

    // As a fixture member it is new for every test and outlives the notifier, which is a local of
    // the test body.
    FakeDesktop desktop{{QStringLiteral("--notifications")}};
};

} // namespace

TEST_F(OfferNotifierTest, OneNotificationPerDeviceWithAcceptAndView)
{
    OfferNotifier notifier;
    // One offer from p, then seven from l: eight offers have to become two notifications, one for
    // each device.
    QList<PullOffer> arrived{offerFrom("p", "a.jpg")};
    for (int i = 0; i < 7; ++i)
        arrived.append(offerFrom("l", QStringLiteral("<%1>.mov").arg(i)));
    notifier.notifyArrived(arrived);
    ASSERT_TRUE(waitUntil([&] { return notifies().size() == 2; }));

    const auto calls = notifies();
    EXPECT_EQ(calls[0].value("summary").toString(), QStringLiteral("待接收 a.jpg"));
    EXPECT_EQ(calls[0].value("body").toString(), QStringLiteral("来自 Device p"));
    EXPECT_EQ(calls[1].value("summary").toString(), QStringLiteral("7 个待接收文件，来自 Device l"));
    // Names are plain text, and at most five are listed.
    EXPECT_EQ(calls[1].value("body").toString(),
              QStringLiteral("&lt;0&gt;.mov\n&lt;1&gt;.mov\n&lt;2&gt;.mov\n&lt;3&gt;.mov\n&lt;4&gt;.mov\n…"));
    for (const QJsonObject &call : calls) {
        const QJsonArray actions = call.value("actions").toArray();
        // The list is flat, alternating action key and label. "default" is the key a notification
        // server reports when the notification itself is clicked.
        EXPECT_EQ(actions, (QJsonArray{"default", "查看", "accept", "接收", "view", "查看"}));
        EXPECT_EQ(call.value("replaces_id").toInt(), 0);
    }

    // A device's next offers replace its notification.
    waitUntil([] { return false; }, 200); // the Notify replies reach the notifier
    // The id to replace is learned from the reply to the first Notify, hence the pause before this
    // call.
    notifier.notifyArrived({offerFrom("p", "b.jpg")});
    ASSERT_TRUE(waitUntil([&] { return notifies().size() == 3; }));
    EXPECT_EQ(notifies()[2].value("replaces_id").toInt(), calls[0].value("id").toInt());
}

TEST_F(OfferNotifierTest, AcceptAsksForThatDevicesOffersAndViewForTheWindow)
{
    OfferNotifier notifier;
    QStringList accepted;
    int views = 0;
    QObject::connect(&notifier, &OfferNotifier::acceptRequested, [&](const QString &id) { accepted.append(id); });
    QObject::connect(&notifier, &OfferNotifier::viewRequested, [&] { ++views; });
    notifier.notifyArrived({offerFrom("p", "a.jpg"), offerFrom("l", "b.jpg")});
    ASSERT_TRUE(waitUntil([&] { return notifies().size() == 2; }));
    waitUntil([] { return false; }, 200);
    // The recorded calls stand in the order of the offers, p before l.
    const int fromP = notifies()[0].value("id").toInt();
    const int fromL = notifies()[1].value("id").toInt();

    // Of the five invocations, l's accept and p's "view" and "default" must have an effect. An id
    // the notifier did not receive and an unknown action key must be ignored.
    const struct {
        int id;
        const char *action;
    } invoked[] = {{fromL, "accept"}, {fromP, "view"}, {fromP, "default"}, {fromL + 100, "accept"}, {fromP, "other"}};
    for (const auto &i : invoked)
        desktop.invokeAction(i.id, QString::fromLatin1(i.action));
    ASSERT_TRUE(waitUntil([&] { return views == 2; }));
    // The two invocations to be ignored come last, so the extra time lets a wrong signal from them
    // still arrive before the counts are compared.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(accepted, QStringList{QStringLiteral("l")}); // somebody else's notification: nothing
    EXPECT_EQ(views, 2);
}
