#include "app/common/toolkit_errors.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace brevanta {

namespace {

// The kinds told apart; any other failure is a connection's or a process's own.
enum class ToolkitFault { Refused, HostNotFound, TimedOut, Tls, ProgramMissing, OtherConnection, OtherProcess };

QString faultText(ToolkitFault fault)
{
    switch (fault) {
    case ToolkitFault::Refused:
        return QStringLiteral("соединение отклонено");
    case ToolkitFault::HostNotFound:
        return QStringLiteral("адрес не найден");
    case ToolkitFault::TimedOut:
        return QStringLiteral("время ожидания истекло");
    case ToolkitFault::Tls:
        return QStringLiteral("не удалось установить защищённое соединение");
    case ToolkitFault::ProgramMissing:
        return QStringLiteral("программа не найдена");
    case ToolkitFault::OtherConnection:
        return QStringLiteral("сбой соединения");
    case ToolkitFault::OtherProcess:
        break;
    }
    return QStringLiteral("системная ошибка");
}

// Whether `program` names no file: a path that does not exist, or a name found on no PATH folder.
bool programMissing(const QString &program)
{
    if (program.contains(QLatin1Char('/')))
        return !QFileInfo::exists(program);
    return QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace

const QString unparsableAddressText = QStringLiteral("Некорректный адрес сети");

QString networkErrorText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return faultText(ToolkitFault::Refused);
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return faultText(ToolkitFault::HostNotFound);
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return faultText(ToolkitFault::TimedOut);
    case QNetworkReply::SslHandshakeFailedError:
        return faultText(ToolkitFault::Tls);
    default:
        return faultText(ToolkitFault::OtherConnection);
    }
}

QString socketErrorText(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
        return faultText(ToolkitFault::Refused);
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ProxyNotFoundError:
        return faultText(ToolkitFault::HostNotFound);
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return faultText(ToolkitFault::TimedOut);
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return faultText(ToolkitFault::Tls);
    default:
        return faultText(ToolkitFault::OtherConnection);
    }
}

QString localSocketErrorText(QLocalSocket::LocalSocketError error)
{
    switch (error) {
    case QLocalSocket::ConnectionRefusedError:
        return faultText(ToolkitFault::Refused);
    case QLocalSocket::ServerNotFoundError:
        return faultText(ToolkitFault::HostNotFound);
    case QLocalSocket::SocketTimeoutError:
        return faultText(ToolkitFault::TimedOut);
    default:
        return faultText(ToolkitFault::OtherConnection);
    }
}

QString fileErrorText(const QFileDevice &file)
{
    switch (file.error()) {
    case QFileDevice::OpenError:
    case QFileDevice::PermissionsError: {
        const QFileInfo info(file.fileName());
        if (info.isDir())
            return QStringLiteral("на месте файла папка");
        if (!info.exists())
            return QFileInfo(info.path()).isDir() ? QStringLiteral("файл не найден") : QStringLiteral("папка не найдена");
        if (!info.isReadable() || !info.isWritable())
            return QStringLiteral("нет доступа к файлу");
        return faultText(ToolkitFault::OtherProcess);
    }
    case QFileDevice::ResourceError:
        return QStringLiteral("недостаточно места или системных ресурсов");
    case QFileDevice::ReadError:
        return QStringLiteral("ошибка чтения");
    case QFileDevice::WriteError:
        return QStringLiteral("ошибка записи");
    case QFileDevice::TimeOutError:
        return faultText(ToolkitFault::TimedOut);
    default:
        return faultText(ToolkitFault::OtherProcess);
    }
}

QString processErrorText(const QProcess &process)
{
    if (process.error() == QProcess::FailedToStart && programMissing(process.program()))
        return faultText(ToolkitFault::ProgramMissing);
    if (process.error() == QProcess::Timedout)
        return faultText(ToolkitFault::TimedOut);
    return faultText(ToolkitFault::OtherProcess);
}

} // namespace brevanta
