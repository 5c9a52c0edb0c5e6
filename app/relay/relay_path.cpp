/*
 * Checks ids, hosts and paths by exact match before they take part in relay requests.
 */
#include "app/relay/relay_path.h"

#include "app/common/failures.h"

#include <QRegularExpression>

namespace brevanta {

bool validRelayId(const QString &id)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,100}")));
    return pattern.match(id).hasMatch();
}

QString relayIdSegment(const QString &id, const QString &refusal)
{
    if (!validRelayId(id))
        throw ValidationFailure(refusal);
    // The accepted characters are all left alone by percent-encoding, so the segment equals the
    // id.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

bool loopbackHost(const QUrl &address)
{
    return address.host() == QLatin1String("127.0.0.1") || address.host() == QLatin1String("localhost");
}

bool isCommandRoute(const QString &path)
{
    // Each id stands for exactly one non-empty segment: "/api/jobs/a/stop" matches,
    // "/api/jobs/a/b/stop" does not.
    static const QRegularExpression routes(QRegularExpression::anchoredPattern(
        QStringLiteral("/api/(commands|conversations/[^/]+/commands|jobs/[^/]+/(stop|reply))")));
    return routes.match(path).hasMatch();
}

} // namespace brevanta
