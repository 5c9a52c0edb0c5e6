#include "app/host/node_stop_request.h"

#include "app/common/json.h"
#include "app/common/private_files.h"

#include <QDateTime>
#include <QFile>

namespace brevanta {

NodeStopRequest::NodeStopRequest(QString profileDirectory, QString instanceId, Clock &clock)
    : m_profileDirectory(std::move(profileDirectory))
    , m_instanceId(std::move(instanceId))
    , m_clock(clock)
{
}

bool NodeStopRequest::consume()
{
    const QString path = m_profileDirectory + QStringLiteral("/node-stop.json");
    return valid(path) && QFile::remove(path);
}

bool NodeStopRequest::valid(const QString &path) const
{
    try {
        if (!pathExists(path))
            return false;
        // Refuses a symbolic link, anything but a regular file, and a larger file.
        const Json request = parseJson(readRegularFile(path, sizeLimit), sizeLimit);
        if (!request.is_object() || jsonField<std::int64_t>(request, "schema").value != 1
            || jsonField<QString>(request, "command").value != QLatin1String("stop")
            || jsonField<QString>(request, "instance_id").value != m_instanceId)
            return false;
        const auto issuedAt = jsonField<QString>(request, "issued_at");
        // Without a zone the time counts as local time.
        const QDateTime issued = QDateTime::fromString(issuedAt.value, Qt::ISODateWithMs);
        if (!issuedAt.present() || !issued.isValid())
            return false;
        const qint64 age = m_clock.wallMs() - issued.toMSecsSinceEpoch();
        return age >= 0 && age <= ageLimitMs;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace brevanta
