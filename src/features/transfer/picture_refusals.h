#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

namespace ferlox {

// Pictures the thumbnails will not decode again, remembered across starts in a small file
// of the application data folder: those refused for their size, and those whose decode was
// still running when the program ended (a decoder that takes the process down cannot be
// caught, but the mark it leaves refuses the picture at the next start). A picture is known
// by its path, size and modification time, so a new file under the same name is tried.
// Safe to use from any thread.
class PictureRefusals {
public:
    struct Picture {
        QString path;
        qint64 bytes = 0;
        qint64 modifiedMs = 0;
        bool operator==(const Picture &) const = default;
    };

    // Refusals kept; the oldest go first.
    static constexpr int kMaxEntries = 200;
    // A memo or mark file larger than this is not read (it holds at most kMaxEntries paths).
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    // Reads the memo from `folder`; pictures marked as being decoded by a run that ended
    // meanwhile join the refusals.
    explicit PictureRefusals(QString folder);

    bool isRefused(const Picture &picture) const;
    void refuse(const Picture &picture);

    // Marks a picture as being decoded while it lives.
    class Decoding {
    public:
        Decoding(PictureRefusals &refusals, Picture picture);
        ~Decoding();
        Decoding(const Decoding &) = delete;
        Decoding &operator=(const Decoding &) = delete;

    private:
        PictureRefusals &_refusals;
        Picture _picture;
    };

    QString memoPath() const;
    QString markPath() const;

private:
    void saveMemo();
    void saveMarks();

    QString _folder;
    mutable QMutex _mutex;
    QList<Picture> _refused;
    QList<Picture> _decoding;
};

} // namespace ferlox
