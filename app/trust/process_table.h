#pragma once

#include <QString>
#include <QStringList>

namespace brevanta {

// What the system's process table (/proc) says of one running process.
class ProcessTable
{
public:
    ProcessTable() = delete;

    // The resolved path of the process's executable; empty when it cannot be resolved.
    static QString executable(qint64 pid);
    // Its command line split at the NUL characters; empty when it cannot be read.
    static QStringList arguments(qint64 pid);
};

} // namespace brevanta
