#include "app/common/http_connections.h"

#include "app/common/http_exchange.h"

#include <QNetworkAccessManager>

namespace brevanta {

HttpConnections::HttpConnections() = default;

HttpConnections::~HttpConnections()
{
    close();
}

QNetworkAccessManager &HttpConnections::manager()
{
    if (!m_manager)
        m_manager = std::make_unique<QNetworkAccessManager>();
    return *m_manager;
}

void HttpConnections::close()
{
    if (!m_manager)
        return;
    HttpExchange::abortOn(*this);
    m_manager.reset();
}

} // namespace brevanta
