/*
 * Loads and stores the background flags as one JSON object. load starts from the defaults and
 * overwrites a flag where the file holds a usable value, while save merges the flags into what the
 * file already holds and replaces it in one step. Both read through readObject, which tells a
 * missing file from an unreadable one.
 */
#include "app/background_settings.h"

#include "platform/app_folders.h"
#include "support/json.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>

namespace ferlox {

namespace {

Q_LOGGING_CATEGORY(lcBackgroundSettings, "ferlox.background.settings")

// The settings file is a handful of flags; anything larger is not ours.
constexpr qint64 kMaxFileBytes = 64 * 1024;

constexpr auto kRunInBackground = "runInBackground";
constexpr auto kStartAtLogin = "startAtLogin";
constexpr auto kBackgroundNoticeShown = "backgroundNoticeShown";

std::optional<Json> readObject(const QString &path, bool *corrupt)
{
    *corrupt = false;
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    std::optional<Json> value;
    // The size is checked before reading, so a huge file is not taken into memory. 65536 bytes
    // still pass; with one more, value stays empty and the file counts as corrupt, as does one
    // that cannot be opened.
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxFileBytes)
        value = tryParseJson(file.readAll());
    if (!value || !value->is_object()) {
        *corrupt = true;
        return std::nullopt;
    }
    return value;
}

void readFlag(const Json &object, const char *key, bool &flag)
{
    const auto it = object.find(key);
    // A value of another type, such as the text "true" or the number 1, leaves the flag at its
    // default.
    if (it != object.end() && it->is_boolean())
        flag = it->get<bool>();
}

} // namespace

QString BackgroundSettings::filePath()
{
    return platform::applicationSupportDirectory() + QStringLiteral("/background.json");
}

BackgroundSettings BackgroundSettings::load()
{
    BackgroundSettings settings;
    bool corrupt = false;
    const std::optional<Json> object = readObject(filePath(), &corrupt);
    if (corrupt)
        qCWarning(lcBackgroundSettings) << "Cannot read" << filePath() << "; using the defaults";
    if (!object)
        return settings;
    readFlag(*object, kRunInBackground, settings.runInBackground);
    readFlag(*object, kStartAtLogin, settings.startAtLogin);
    readFlag(*object, kBackgroundNoticeShown, settings.backgroundNoticeShown);
    return settings;
}

bool BackgroundSettings::save() const
{
    const QString path = filePath();
    bool corrupt = false;
    Json object = readObject(path, &corrupt).value_or(Json::object());
    if (corrupt) {
        const QString copy = path + QStringLiteral(".corrupt");
        // QFile::copy does not overwrite, so an older copy has to go first.
        QFile::remove(copy);
        QFile::copy(path, copy);
    }
    // Keys written by a newer copy of the program stay as they are.
    object[kRunInBackground] = runInBackground;
    object[kStartAtLogin] = startAtLogin;
    object[kBackgroundNoticeShown] = backgroundNoticeShown;
    QDir().mkpath(platform::applicationSupportDirectory());
    const QByteArray bytes = dumpIndented(object);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed or short
    // write leaves the old settings.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(lcBackgroundSettings) << "Cannot write" << path << ":" << file.errorString();
        return false;
    }
    return true;
}

} // namespace ferlox
