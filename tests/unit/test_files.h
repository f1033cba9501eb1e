#pragma once

// Files for tests: contents read back, files written into temporary folders, and content
// whose bytes differ from offset to offset.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <string>
#include <utility>
#include <gtest/gtest.h>

namespace ferlox::test {

// The file's contents, or "<missing>" when it cannot be read, so that a comparison with the
// expected contents fails with a plain message.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

namespace detail {
inline void writeWhole(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString() << ": " << file.errorString().toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
}
} // namespace detail

// Writes bytes to path, creating its folder, and gives back the path. A file that cannot be
// written is a fatal failure of the running test (wrap the call in ASSERT_NO_FATAL_FAILURE to
// stop the test there).
inline QString writeFile(const QString &path, const QByteArray &bytes = QByteArrayLiteral("data"))
{
    detail::writeWhole(path, bytes);
    return path;
}

// A file of size bytes ('x'), as writeFile.
inline QString writeFileOfSize(const QString &path, qint64 size)
{
    return writeFile(path, QByteArray(size, 'x'));
}

// length bytes that differ with seed and along the content (also from one 4 KiB block to
// the next), so that a piece written at the wrong offset or from another file shows.
inline QByteArray pattern(qsizetype length, int seed)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 12)) & 0xff);
    return bytes;
}

// Runs the event loop until done() holds; false when it still did not after limit.
template <typename Condition>
bool waitUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

template <typename Condition>
bool waitUntil(Condition done, int limitMs)
{
    return waitUntil(std::move(done), std::chrono::milliseconds(limitMs));
}

// Every file below root (links as themselves), relative to it and sorted; hidden files (a
// receiver's working files) left out.
inline QStringList visibleFilesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileName().startsWith(QLatin1Char('.')))
            files.append(QDir(root).relativeFilePath(path));
    }
    files.sort();
    return files;
}

// Texts one a line, for comparisons whose failures print readably.
inline std::string lines(const QStringList &texts)
{
    return texts.join(QLatin1Char('\n')).toStdString();
}

} // namespace ferlox::test
