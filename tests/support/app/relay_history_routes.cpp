#include "tests/support/app/relay_history_routes.h"

#include <algorithm>

namespace brevanta::test {

RelayHistoryRoutes::RelayHistoryRoutes(RelayDouble &relay)
{
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/vscode-history/catalog"), [this](const RelayRequest &) {
        if (duringCatalogPage)
            duringCatalogPage();
        const std::size_t index = std::min(m_catalogAnswered++, catalogPages.size() - 1);
        return RelayReply::json(catalogPages.at(index));
    });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/vscode-history/resolve"),
                [this](const RelayRequest &) { return RelayReply::json(resolved); });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/conversations/*"),
                [this](const RelayRequest &) { return RelayReply::json(conversation); });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/conversations/*/messages"),
                [this](const RelayRequest &) { return RelayReply::json(messages); });
    relay.route(QStringLiteral("POST"), QStringLiteral("/api/vscode-history/*/load"), [this](const RelayRequest &) { return load; });
}

} // namespace brevanta::test
