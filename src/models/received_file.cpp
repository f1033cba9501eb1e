/*
 * Writes a history entry as JSON and reads it back. The two directions share member names and must
 * change together, or stored entries no longer load.
 */
#include "models/received_file.h"

namespace ferlox {

Json ReceivedFile::toJson() const
{
    Json object = Json::object();
    object["id"] = toStd(id);
    object["fileName"] = toStd(fileName);
    object["path"] = toStd(path);
    object["bytes"] = bytes;
    object["receivedAt"] = toStd(receivedAt.toIso8601());
    object["peerName"] = toStd(peerName);
    // Left out when empty; fromJson reads an absent member as empty text, so the entry comes back
    // the same.
    if (!folder.isEmpty())
        object["folder"] = toStd(folder);
    if (!batch.isEmpty())
        object["batch"] = toStd(batch);
    return object;
}

ReceivedFile ReceivedFile::fromJson(const Json &object)
{
    ReceivedFile file;
    file.id = json::requireString(object, "id");
    file.fileName = json::requireString(object, "fileName");
    file.path = json::requireString(object, "path");
    file.bytes = json::requireInteger(object, "bytes");
    const QString receivedAt = json::requireString(object, "receivedAt");
    const auto time = Timestamp::parseIso8601(receivedAt);
    // Unlike an offer's time, this one has no fallback: an unreadable time rejects the whole
    // entry, and the message carries the text that failed.
    if (!time)
        throw FormatError(QStringLiteral("Invalid receivedAt: %1").arg(receivedAt));
    file.receivedAt = *time;
    file.peerName = json::requireString(object, "peerName");
    file.folder = json::optionalString(object, "folder").value_or(QString());
    file.batch = json::optionalString(object, "batch").value_or(QString());
    return file;
}

} // namespace ferlox
