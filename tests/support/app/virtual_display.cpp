#include "tests/support/app/virtual_display.h"

#include "tests/support/time_scale.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

namespace brevanta::test {

VirtualDisplay::~VirtualDisplay()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(10'000)) {
        m_server.kill();
        m_server.waitForFinished(10'000);
    }
}

std::optional<QString> VirtualDisplay::start(const QString &size)
{
    const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (server.isEmpty())
        return std::nullopt;
    // -displayfd picks a free display and writes its number; no TCP listener.
    m_server.setProgram(server);
    m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), size + QStringLiteral("x24")});
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start();
    if (!m_server.waitForStarted(scaledMsecs(std::chrono::seconds(10))))
        return std::nullopt;
    QByteArray written;
    const QDeadlineTimer deadline(scaled(std::chrono::seconds(30)));
    while (!written.contains('\n')) {
        if (deadline.hasExpired() || m_server.state() == QProcess::NotRunning)
            return std::nullopt;
        m_server.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        written += m_server.readAllStandardOutput();
    }
    bool number = false;
    const int display = written.left(written.indexOf('\n')).trimmed().toInt(&number);
    if (!number)
        return std::nullopt;
    return QStringLiteral(":%1").arg(display);
}

} // namespace brevanta::test
