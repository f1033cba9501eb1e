/*
 * Checks how the model's value types are decoded from JSON and derived from one another: a
 * discovered device, an offered file, a transfer task and a stored received file. Decoding tests
 * hand parsed JSON to the static factories, then compare the resulting fields or expect a
 * particular exception type for malformed input. The task tests cover the computed progress and
 * copyWith, which moves a task to a new status while carrying over what the caller leaves out. The
 * tests share no state. Where a default is the current time, a timestamp taken before the call
 * serves as the lower bound.
 */
#include "models/nearby_device.h"
#include "models/pull_offer.h"
#include "models/received_file.h"
#include "models/transfer_task.h"
#include "support/display_text.h"

#include <gtest/gtest.h>

using namespace ferlox;

TEST(DevicePlatform, NamesMatchExactly)
{
    // The lookup is case-sensitive and compares the whole string, so near misses such as "MacOS",
    // "mac" or " linux" fall to unknown, as the empty string does.
    EXPECT_EQ(devicePlatformFromName(QStringLiteral("macos")), DevicePlatform::macos);
    EXPECT_EQ(devicePlatformFromName(QStringLiteral("linux")), DevicePlatform::linux);
    for (const char *other : {"MacOS", "mac", "", " linux", "Android"})
        EXPECT_EQ(devicePlatformFromName(QString::fromLatin1(other)), DevicePlatform::unknown) << other;
    // Walks the enumerators by number from 0 up to unknown, so an enumerator placed after unknown
    // would not be visited. Each name has to map back to the value it came from, unknown included.
    for (int i = 0; i <= static_cast<int>(DevicePlatform::unknown); ++i) {
        const auto platform = static_cast<DevicePlatform>(i);
        EXPECT_EQ(devicePlatformFromName(devicePlatformName(platform)), platform);
    }
    // Pins the number itself: inserting or reordering enumerators ahead of windows fails here,
    // while the name round trip above would still pass.
    EXPECT_EQ(static_cast<int>(DevicePlatform::windows), 3);
}

TEST(NearbyDevice, AnnouncementWithOnlyAnIdGetsDefaults)
{
    // Taken first because lastSeen is filled in while decoding. The clock may advance between the
    // two calls, so the check is "not earlier" rather than equality.
    const auto before = Timestamp::now();
    const auto device = NearbyDevice::fromDiscoveryJson(Json::parse(R"({"deviceId":"d1"})"),
                                                        QStringLiteral("192.168.1.20"));
    EXPECT_EQ(device.deviceId, QStringLiteral("d1"));
    EXPECT_EQ(device.name, QStringLiteral("Unknown Device"));
    EXPECT_EQ(device.platform, DevicePlatform::unknown);
    // The host comes from the second argument; the JSON holds no address.
    EXPECT_EQ(device.host, QStringLiteral("192.168.1.20"));
    EXPECT_EQ(device.port, 0);
    EXPECT_FALSE(device.fingerprint);
    EXPECT_FALSE(device.publicKey);
    EXPECT_GE(device.lastSeen, before);
}

TEST(NearbyDevice, FullAnnouncementDecodes)
{
    const auto device = NearbyDevice::fromDiscoveryJson(
        Json::parse(R"({"app":"ferlox","version":1,"deviceId":"d1","name":"Desk","platform":"windows",
                        "port":40446,"fingerprint":"F","publicKey":"K"})"),
        QStringLiteral("10.0.0.2"));
    EXPECT_EQ(device.name, QStringLiteral("Desk"));
    EXPECT_EQ(device.platform, DevicePlatform::windows);
    EXPECT_EQ(device.port, 40446);
    EXPECT_EQ(device.fingerprint, QStringLiteral("F"));
    EXPECT_EQ(device.publicKey, QStringLiteral("K"));
}

TEST(NearbyDevice, WrongTypesFailAndNullMeansAbsent)
{
    // deviceId is required, so absent and null both fail. The other members may be missing, but a
    // present one must have the right type: 40446.0 is rejected although its value is whole,
    // because JSON with a fraction parts parses as a floating-point number, and "40446" is not
    // converted from text.
    const char *failing[] = {
        R"({})",
        R"({"deviceId":null})",
        R"({"deviceId":7})",
        R"({"deviceId":"d","port":40446.0})",
        R"({"deviceId":"d","port":"40446"})",
        R"({"deviceId":"d","name":5})",
        R"({"deviceId":"d","platform":["linux"]})",
        R"({"deviceId":"d","publicKey":true})",
        R"([])",
    };
    for (const char *text : failing) {
        EXPECT_THROW(NearbyDevice::fromDiscoveryJson(Json::parse(text), QStringLiteral("h")), RecoverableError)
            << text;
    }
    // Null in an optional member counts as absent, so the same defaults appear as for an
    // announcement that holds just the id.
    const auto device = NearbyDevice::fromDiscoveryJson(
        Json::parse(R"({"deviceId":"d","name":null,"port":null,"publicKey":null,"fingerprint":null})"),
        QStringLiteral("h"));
    EXPECT_EQ(device.name, QStringLiteral("Unknown Device"));
    EXPECT_EQ(device.port, 0);
    EXPECT_FALSE(device.publicKey);
    EXPECT_EQ(device.copyWith(QStringLiteral("new")).publicKey, QStringLiteral("new"));
}

TEST(NearbyDevice, NamesAreCleanedAndBoundedAtReceipt)
{
    // Builds the object member by member instead of parsing text, so quotes and control characters
    // in a name need no JSON escaping.
    const auto announced = [](const std::string &name) {
        Json object = Json::object();
        object["deviceId"] = "d";
        object["name"] = name;
        return NearbyDevice::fromDiscoveryJson(object, QStringLiteral("10.0.0.2")).name;
    };
    // Markup and percent signs are characters of the name; only invisible ones go.
    EXPECT_EQ(announced("<img src=\"http://127.0.0.1:9/x.png\">%1%2"),
              QStringLiteral("<img src=\"http://127.0.0.1:9/x.png\">%1%2"));
    // The right-to-left override U+202E, the isolate U+2066 and the zero-width space U+200B are
    // dropped, while the newline becomes a space. The trailing space in "Desktop " shows that the
    // result is not trimmed.
    EXPECT_EQ(announced("Desk\u202E\u2066top\u200B\n"), QStringLiteral("Desktop "));
    // A 60 kB name (what fits into one announcement) is cut to a name that fits a card.
    const QString huge = announced(std::string(60 * 1024, 'n'));
    // The limit is counted in code points, hence toUcs4 rather than the UTF-16 length that
    // QString::size gives.
    EXPECT_EQ(huge.toUcs4().size(), display_text::kMaxNameLength);
    EXPECT_TRUE(huge.startsWith(QStringLiteral("nnnn")));
}

TEST(PullOffer, OfferAndSenderNamesLoseInvisibleCharactersButFileNamesAreNotCut)
{
    // The device is filled in directly, not through fromDiscoveryJson, so its name still holds the
    // override character and 200 letters. The cleaning and cutting checked below must therefore
    // happen in PullOffer::fromJson.
    NearbyDevice device;
    device.deviceId = QStringLiteral("d");
    device.name = QStringLiteral("Phone\u202E") + QString(200, QLatin1Char('p'));
    // After U+202E a renderer lays out the following text from right to left, so "fdp.exe" would
    // read as "exe.pdf".
    const std::string longName = std::string(100, 'f') + "\u202Efdp.exe";
    Json object = Json::object();
    object["id"] = "o1";
    object["name"] = longName;
    object["size"] = 5;
    const PullOffer offer = PullOffer::fromJson(object, device);
    // Just the override character goes; the other 107 characters stay, since cutting a file name
    // could remove its extension.
    EXPECT_EQ(offer.name, QString(100, QLatin1Char('f')) + QStringLiteral("fdp.exe"));
    EXPECT_TRUE(offer.device.name.startsWith(QStringLiteral("Phonepp")));
    EXPECT_EQ(offer.device.name.toUcs4().size(), display_text::kMaxNameLength);
}

TEST(TransferTask, ProgressIsClampedAndZeroWithoutSize)
{
    struct Case {
        qint64 total, done;
        double progress;
        int percent;
    };
    // A total of zero or less gives no progress instead of a division. Done bytes outside the
    // range are clamped: 150 of 100 is 1.0 and -5 of 100 is 0.0. The percentage is rounded, not
    // truncated: 1 of 200 is 0.5 percent and becomes 1, while 1 of 3 is 33.3 and becomes 33.
    const Case cases[] = {
        {0, 500, 0.0, 0}, {-1, 5, 0.0, 0}, {100, 150, 1.0, 100}, {100, -5, 0.0, 0},
        {200, 1, 0.005, 1}, {3, 1, 1.0 / 3, 33},
    };
    for (const auto &c : cases) {
        TransferTask task;
        task.totalBytes = c.total;
        task.transferredBytes = c.done;
        EXPECT_DOUBLE_EQ(task.progress(), c.progress) << c.total << "/" << c.done;
        EXPECT_EQ(task.percent(), c.percent) << c.total << "/" << c.done;
    }
}

TEST(TransferTask, CopyWithReplacesOnlyWhatIsGivenAndNeverClears)
{
    // The fields get recognisable values, so that the comparison of whole tasks below notices one
    // that copyWith loses or mixes up.
    TransferTask task;
    task.id = QStringLiteral("t");
    task.peerName = QStringLiteral("p");
    task.fileName = QStringLiteral("f");
    task.totalBytes = 10;
    task.transferredBytes = 4;
    task.direction = TransferDirection::receiving;
    task.status = TransferStatus::transferring;
    task.createdAt = Timestamp::fromMicrosSinceEpoch(42);
    task.errorMessage = QStringLiteral("note");
    task.savedPath = QStringLiteral("/saved");
    task.sourcePath = QStringLiteral("/source");

    const auto paused = task.copyWith(TransferStatus::paused);
    // Status is the sole argument given, yet end changes with it; the other fields must equal the
    // original's.
    TransferTask expected = task;
    expected.status = TransferStatus::paused;
    expected.end = TaskEnd::paused;
    EXPECT_EQ(paused, expected);

    // Members left out of the options mean "keep". Here the byte count and saved path are
    // replaced, while the error message survives even completion.
    const auto done = task.copyWith(TransferStatus::completed,
                                    {.transferredBytes = 10, .savedPath = QStringLiteral("/other")});
    EXPECT_EQ(done.transferredBytes, 10);
    EXPECT_EQ(done.totalBytes, 10);
    EXPECT_EQ(done.savedPath, QStringLiteral("/other"));
    EXPECT_EQ(done.errorMessage, QStringLiteral("note"));
    EXPECT_EQ(done.createdAt, task.createdAt);
    EXPECT_EQ(done.sourcePath, task.sourcePath);
    EXPECT_EQ(static_cast<int>(TransferStatus::canceled), 6);
}

// A task's end follows the status it moves to unless the step that ended it says more; the
// failure stays only while the task stays failed.
TEST(TransferTask, CopyWithDecidesTheEndFromTheStatusUnlessTold)
{
    using S = TransferStatus;
    // With no end given, the status decides it. A bare canceled counts as the user's own cancel,
    // so a refusal by the peer has to be passed explicitly, as done for rejected below.
    TransferTask running;
    running.status = S::transferring;
    EXPECT_EQ(running.copyWith(S::completed).end, TaskEnd::done);
    EXPECT_EQ(running.copyWith(S::paused).end, TaskEnd::paused);
    EXPECT_EQ(running.copyWith(S::canceled).end, TaskEnd::canceledByUser);
    EXPECT_EQ(running.copyWith(S::failed).end, TaskEnd::failed);

    // An explicit end outranks the status: the task is stored as failed and still records that the
    // user canceled it.
    const TransferTask canceled = running.copyWith(S::failed, {.errorMessage = QStringLiteral("anything"),
                                                               .end = TaskEnd::canceledByUser,
                                                               .failure = FailureKind::canceled});
    EXPECT_EQ(canceled.end, TaskEnd::canceledByUser);
    // A later update from failed to failed, here with a new byte count, must keep the recorded end
    // and failure. Deriving the end from the status again would turn a user's cancel into a plain
    // failure.
    EXPECT_EQ(canceled.copyWith(S::failed, {.transferredBytes = 3}).end, TaskEnd::canceledByUser);
    EXPECT_EQ(canceled.copyWith(S::failed, {.transferredBytes = 3}).failure, FailureKind::canceled);
    // Resuming resets end to none and failure to unknown, but the old error text stays. How a task
    // ended therefore has to be read from end, not from the presence of a message.
    const TransferTask resumed = canceled.copyWith(S::transferring);
    EXPECT_EQ(resumed.end, TaskEnd::none);
    EXPECT_EQ(resumed.failure, FailureKind::unknown);
    EXPECT_EQ(resumed.errorMessage, QStringLiteral("anything")) << "copyWith never clears the error";

    const TransferTask rejected = running.copyWith(S::canceled, {.end = TaskEnd::rejectedByPeer});
    EXPECT_EQ(rejected.end, TaskEnd::rejectedByPeer);
    // The note is stored apart from errorMessage, so progress information does not look like an
    // error. A following update that gives no note keeps it.
    const TransferTask noted = running.copyWith(S::transferring, {.note = QStringLiteral("正在下载到 FerloxReceived")});
    EXPECT_EQ(noted.noteText(), QStringLiteral("正在下载到 FerloxReceived"));
    EXPECT_FALSE(noted.errorMessage.has_value());
    EXPECT_EQ(noted.copyWith(S::transferring).note, noted.note);
}

TEST(PullOffer, DefaultsAndSenderKey)
{
    NearbyDevice device;
    device.deviceId = QStringLiteral("d");
    device.publicKey = QStringLiteral("own");

    const auto before = Timestamp::now();
    // An empty object is a valid offer, unlike an empty announcement, which fails for its missing
    // deviceId. Absent folder and batch stay unset rather than becoming empty strings.
    const auto empty = PullOffer::fromJson(Json::object(), device);
    EXPECT_EQ(empty.id, QString());
    EXPECT_EQ(empty.name, QStringLiteral("received-file"));
    EXPECT_EQ(empty.size, 0);
    EXPECT_GE(empty.createdAt, before);
    EXPECT_EQ(empty.device, device);
    EXPECT_FALSE(empty.folder.has_value());
    EXPECT_FALSE(empty.batch.has_value());

    // A blank sender key counts as not given, so the key already known for the device is kept
    // instead of being overwritten with an empty one.
    const auto blankKey = PullOffer::fromJson(Json::parse(R"({"senderPublicKey":""})"), device);
    EXPECT_EQ(blankKey.device.publicKey, QStringLiteral("own"));

    const auto full = PullOffer::fromJson(
        Json::parse(R"({"id":"o1","name":"a.jpg","size":12,"createdAt":"2025-03-08T14:05:09.123456",
                        "senderPublicKey":"theirs","folder":"旅行/../x","batch":"b/1"})"),
        device);
    EXPECT_EQ(full.id, QStringLiteral("o1"));
    // Kept as listed: the downloader cleans them as the upload routes do.
    EXPECT_EQ(full.folder, QStringLiteral("旅行/../x"));
    EXPECT_EQ(full.batch, QStringLiteral("b/1"));
    EXPECT_EQ(full.size, 12);
    // A time without a zone is read as local time and keeps its microseconds: the fraction .123456
    // becomes 123456.
    EXPECT_EQ(full.createdAt, Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 123456));
    // A non-blank sender key replaces the device's own key in the offer's copy of the device.
    EXPECT_EQ(full.device.publicKey, QStringLiteral("theirs"));

    // A string that is not a time falls back to the current time; a createdAt that is not a string
    // at all throws, as the next loop shows.
    const auto unreadableTime = PullOffer::fromJson(Json::parse(R"({"createdAt":"soon"})"), device);
    EXPECT_GE(unreadableTime.createdAt, before);

    // Having a default does not excuse a wrong type: a size of 1.5 is refused, not truncated to 1.
    for (const char *text : {R"({"id":1})", R"({"size":1.5})", R"({"createdAt":5})", R"({"name":[]})", R"({"folder":5})",
                             R"({"batch":{}})"})
        EXPECT_THROW(PullOffer::fromJson(Json::parse(text), device), TypeError) << text;
}

TEST(ReceivedFile, JsonFormRoundTripsAndRequiresEveryMember)
{
    // The byte count lies far above 4294967296, so storing it in 32 bits anywhere on the way would
    // break the comparison.
    ReceivedFile file{QStringLiteral("id-1"), QStringLiteral("照片.jpg"), QStringLiteral("/r/照片.jpg"),
                      1234567890123, Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 123456),
                      QStringLiteral("192.168.1.5")};
    const Json json = file.toJson();
    // Comparing the exact text pins the member order, unescaped UTF-8 in names and a local time
    // without a zone suffix.
    EXPECT_EQ(dumpCompact(json).toStdString(),
              "{\"id\":\"id-1\",\"fileName\":\"照片.jpg\",\"path\":\"/r/照片.jpg\",\"bytes\":1234567890123,"
              "\"receivedAt\":\"2025-03-08T14:05:09.123456\",\"peerName\":\"192.168.1.5\"}");
    EXPECT_EQ(ReceivedFile::fromJson(json), file);

    // Starts from the complete object each time and removes one member. A missing member is a
    // FormatError, whereas one of the wrong type is a TypeError.
    for (const char *key : {"id", "fileName", "path", "bytes", "receivedAt", "peerName"}) {
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(ReceivedFile::fromJson(missing), FormatError) << key;
    }
    Json wrong = json;
    wrong["bytes"] = 1.0;
    EXPECT_THROW(ReceivedFile::fromJson(wrong), TypeError);
    wrong = json;
    // Here a string that is not a time is an error, while PullOffer replaces such a value with the
    // current time.
    wrong["receivedAt"] = "never";
    EXPECT_THROW(ReceivedFile::fromJson(wrong), FormatError);
}
