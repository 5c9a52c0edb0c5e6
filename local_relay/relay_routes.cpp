/*
 * Matches request paths against patterns segment by segment, both split at "/". Routes stay in the
 * order they were added and the search runs from the back, which is what lets a later route
 * override an earlier one.
 */
#include "local_relay/relay_routes.h"

#include <algorithm>
#include <stdexcept>

namespace brevanta::local_relay {

namespace {

QStringList segmentsOf(const QString &path)
{
    return path.split(u'/');
}

} // namespace

void RelayRoutes::add(const QString &method, const QString &pattern, Handler handler)
{
    // The leading slash gives each pattern an empty first segment, as a path that starts with one
    // has: "/api/jobs" becomes "", "api", "jobs".
    if (!pattern.startsWith(u'/'))
        throw std::invalid_argument("a route pattern starts with /: " + pattern.toStdString());
    m_routes.push_back({method, segmentsOf(pattern), std::move(handler)});
}

std::optional<RelayRoutes::Match> RelayRoutes::find(const QString &method, const QString &relayPath) const
{
    const QStringList path = segmentsOf(relayPath);
    for (auto route = m_routes.rbegin(); route != m_routes.rend(); ++route) {
        if (route->method != method)
            continue;
        // The handler is copied into the match, so it stays usable if routes are added afterwards.
        if (std::optional<QStringList> matched = captures(route->segments, path))
            return Match{route->handler, std::move(*matched)};
    }
    return std::nullopt;
}

bool RelayRoutes::answers(const QString &method, const QString &pattern) const
{
    const QStringList wanted = segmentsOf(pattern);
    const auto meets = [&wanted](const QStringList &route) {
        if (route.size() != wanted.size())
            return false;
        for (qsizetype i = 0; i < wanted.size(); ++i) {
            if (route[i] != wanted[i] && route[i] != u"*")
                return false;
        }
        return true;
    };
    return std::any_of(m_routes.begin(), m_routes.end(),
                       [&](const Route &route) { return route.method == method && meets(route.segments); });
}

std::vector<std::pair<QString, QString>> RelayRoutes::patterns() const
{
    std::vector<std::pair<QString, QString>> listed;
    for (const Route &route : m_routes)
        listed.emplace_back(route.method, route.segments.join(u'/'));
    return listed;
}

std::optional<QStringList> RelayRoutes::captures(const QStringList &pattern, const QStringList &path)
{
    if (pattern.size() != path.size())
        return std::nullopt;
    QStringList matched;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u"*" && !path[i].isEmpty())
            matched.append(path[i]);
        else if (pattern[i] != path[i])
            return std::nullopt;
    }
    return matched;
}

} // namespace brevanta::local_relay
