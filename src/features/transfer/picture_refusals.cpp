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

PictureRefusals::PictureRefusals(QString folder) : m_folder(std::move(folder))
{
    m_refused = readPictures(memoPath());
    const QList<Picture> interrupted = readPictures(markPath());
    for (const Picture &picture : interrupted) {
        qCWarning(lcRefusals) << "the last run ended while decoding" << picture.path << "- not decoding it again";
        if (!m_refused.contains(picture))
            m_refused.append(picture);
    }
    while (m_refused.size() > kMaxEntries)
        m_refused.removeFirst();
    if (!interrupted.isEmpty()) {
        saveMemo();
        QFile::remove(markPath());
    }
}

QString PictureRefusals::memoPath() const
{
    return m_folder + QStringLiteral("/refused_pictures.json");
}

QString PictureRefusals::markPath() const
{
    return m_folder + QStringLiteral("/pictures_being_decoded.json");
}

bool PictureRefusals::isRefused(const Picture &picture) const
{
    QMutexLocker lock(&m_mutex);
    return m_refused.contains(picture);
}

void PictureRefusals::refuse(const Picture &picture)
{
    QMutexLocker lock(&m_mutex);
    if (m_refused.contains(picture) || picture.path.size() > kMaxPathLength)
        return;
    m_refused.append(picture);
    while (m_refused.size() > kMaxEntries)
        m_refused.removeFirst();
    saveMemo();
}

void PictureRefusals::saveMemo()
{
    QDir().mkpath(m_folder);
    QSaveFile file(memoPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(encode(m_refused)) < 0 || !file.commit())
        qCWarning(lcRefusals) << "cannot write" << memoPath() << file.errorString();
}

// Written in place, without waiting for the disk: what must survive is the end of the
// process, not of the machine, and this happens twice for every picture decoded.
void PictureRefusals::saveMarks()
{
    if (m_decoding.isEmpty()) {
        QFile::remove(markPath());
        return;
    }
    QDir().mkpath(m_folder);
    QFile file(markPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(encode(m_decoding)) < 0)
        qCWarning(lcRefusals) << "cannot write" << markPath() << file.errorString();
}

PictureRefusals::Decoding::Decoding(PictureRefusals &refusals, Picture picture)
    : m_refusals(refusals), m_picture(std::move(picture))
{
    QMutexLocker lock(&m_refusals.m_mutex);
    m_refusals.m_decoding.append(m_picture);
    m_refusals.saveMarks();
}

PictureRefusals::Decoding::~Decoding()
{
    QMutexLocker lock(&m_refusals.m_mutex);
    m_refusals.m_decoding.removeOne(m_picture);
    m_refusals.saveMarks();
}

} // namespace ferlox
