#include "app/trust/scratch_directory.h"

#include "app/common/failures.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <stdlib.h>

namespace brevanta {

ScratchDirectory::ScratchDirectory(const QString &parent, const QString &prefix)
{
    // mkdtemp creates the directory with mode 700 under a name no one else holds.
    QByteArray name = QFile::encodeName(parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(name.data()))
        throw Failure(QStringLiteral("Не удалось создать папку в %1: %2").arg(parent, QString::fromLocal8Bit(std::strerror(errno))));
    m_path = QFile::decodeName(name);
}

ScratchDirectory::~ScratchDirectory()
{
    // remove_all never follows a symbolic link; a directory that cannot go stays behind.
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(m_path).toStdString(), ignored);
}

} // namespace brevanta
