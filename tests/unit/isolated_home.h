#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace ferlox::test {

// Points HOME, the XDG folders and TMPDIR into home, so settings and history files of one
// test process never meet another's or the user's. False when home is unusable.
inline bool isolateHome(const QTemporaryDir &home)
{
    if (!home.isValid())
        return false;
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    QDir().mkpath(home.path() + QStringLiteral("/tmp"));
    QDir().mkpath(home.path() + QStringLiteral("/runtime"));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("TMPDIR", root + "/tmp");
    return true;
}

} // namespace ferlox::test
