#include "features/transfer/picture_refusals.h"

#include "support/json.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcRefusals, "ferlox.thumbnails.refusals")

namespace ferlox {

namespace {

// A path longer than any the file system takes is no picture of ours.
constexpr qsizetype kMaxPathLength = 4096;

QList<PictureRefusals::Picture> readPictures(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (file.size() > PictureRefusals::kMaxFileBytes || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcRefusals) << "not reading" << path;
        return {};
    }
    const std::optional<Json> value = tryParseJson(file.read(PictureRefusals::kMaxFileBytes));
    QList<PictureRefusals::Picture> pictures;
    if (!value || !value->is_array())
        return pictures;
    for (const Json &element : *value) {
        try {
            PictureRefusals::Picture picture{json::requireString(element, "path"), json::requireInteger(element, "bytes"),
                                             json::requireInteger(element, "modified")};
            if (picture.path.size() <= kMaxPathLength)
                pictures.append(std::move(picture));
        } catch (const std::exception &) {
            // Not one of ours: skipped.
        }
    }
    return pictures;
}

QByteArray encode(const QList<PictureRefusals::Picture> &pictures)
{
    Json list = Json::array();
    for (const auto &picture : pictures)
        list.push_back(Json{{"path", toStd(picture.path)}, {"bytes", picture.bytes}, {"modified", picture.modifiedMs}});
    return dumpCompact(list);
}

} // namespace

PictureRefusals::PictureRefusals(QString folder) : _folder(std::move(folder))
{
    _refused = readPictures(memoPath());
    const QList<Picture> interrupted = readPictures(markPath());
    for (const Picture &picture : interrupted) {
        qCWarning(lcRefusals) << "the last run ended while decoding" << picture.path << "- not decoding it again";
        if (!_refused.contains(picture))
            _refused.append(picture);
    }
    while (_refused.size() > kMaxEntries)
        _refused.removeFirst();
    if (!interrupted.isEmpty()) {
        saveMemo();
        QFile::remove(markPath());
    }
}

QString PictureRefusals::memoPath() const
{
    return _folder + QStringLiteral("/refused_pictures.json");
}

QString PictureRefusals::markPath() const
{
    return _folder + QStringLiteral("/pictures_being_decoded.json");
}

bool PictureRefusals::isRefused(const Picture &picture) const
{
    QMutexLocker lock(&_mutex);
    return _refused.contains(picture);
}

void PictureRefusals::refuse(const Picture &picture)
{
    QMutexLocker lock(&_mutex);
    if (_refused.contains(picture) || picture.path.size() > kMaxPathLength)
        return;
    _refused.append(picture);
    while (_refused.size() > kMaxEntries)
        _refused.removeFirst();
    saveMemo();
}

void PictureRefusals::saveMemo()
{
    QDir().mkpath(_folder);
    QSaveFile file(memoPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(encode(_refused)) < 0 || !file.commit())
        qCWarning(lcRefusals) << "cannot write" << memoPath() << file.errorString();
}

// Written in place, without waiting for the disk: what must survive is the end of the
// process, not of the machine, and this happens twice for every picture decoded.
void PictureRefusals::saveMarks()
{
    if (_decoding.isEmpty()) {
        QFile::remove(markPath());
        return;
    }
    QDir().mkpath(_folder);
    QFile file(markPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(encode(_decoding)) < 0)
        qCWarning(lcRefusals) << "cannot write" << markPath() << file.errorString();
}

PictureRefusals::Decoding::Decoding(PictureRefusals &refusals, Picture picture)
    : _refusals(refusals), _picture(std::move(picture))
{
    QMutexLocker lock(&_refusals._mutex);
    _refusals._decoding.append(_picture);
    _refusals.saveMarks();
}

PictureRefusals::Decoding::~Decoding()
{
    QMutexLocker lock(&_refusals._mutex);
    _refusals._decoding.removeOne(_picture);
    _refusals.saveMarks();
}

} // namespace ferlox
