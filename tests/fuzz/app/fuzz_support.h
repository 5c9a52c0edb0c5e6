#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

namespace brevanta::fuzz {

// A target's own check of what the reader promises beyond not crashing.
inline void check(bool holds)
{
    if (!holds)
        std::abort();
}

// A private directory for the files a target writes, removed when the fuzzer exits. It lies in
// memory where the system has room for it there: the readers sync what they save, and a disk
// would make each input cost milliseconds.
inline const QString &runDirectory()
{
    static const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static QTemporaryDir directory(base + QStringLiteral("/brevanta-fuzz-XXXXXX"));
    static const QString path = directory.path();
    return path;
}

} // namespace brevanta::fuzz
