#pragma once

#include "local_relay/relay_exchange.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace brevanta::local_relay {

// The relay double's routing table: method and relay path pattern to a handler. A pattern is
// a relay path such as "/api/jobs/*/stop", where a "*" segment matches any one non-empty
// segment. The route added last wins, so a test can replace one it set before.
class RelayRoutes
{
public:
    using Handler = std::function<RelayReply(const RelayRequest &)>;

    struct Match
    {
        Handler handler;
        QStringList captures;
    };

    void add(const QString &method, const QString &pattern, Handler handler);
    // The route for a relay path without its query, with what its "*" segments matched.
    std::optional<Match> find(const QString &method, const QString &relayPath) const;
    // Whether a route of `method` answers every path of `pattern`: its segments meet the pattern's,
    // where a route's "*" meets any one segment and the pattern's "*" only a route's "*".
    bool answers(const QString &method, const QString &pattern) const;
    // Each method and pattern a route was added for, first added first.
    std::vector<std::pair<QString, QString>> patterns() const;

private:
    struct Route
    {
        QString method;
        QStringList segments;
        Handler handler;
    };

    static std::optional<QStringList> captures(const QStringList &pattern, const QStringList &path);

    std::vector<Route> m_routes;
};

} // namespace brevanta::local_relay
