#pragma once

#include <memory>

class QNetworkAccessManager;

namespace brevanta {

// The access manager that the exchanges of one owner share, made on first use: its thread, its
// kept-alive connections and the TLS sessions of earlier exchanges serve the later ones.
class HttpConnections
{
public:
    HttpConnections();
    // Closes.
    ~HttpConnections();
    HttpConnections(const HttpConnections &) = delete;
    HttpConnections &operator=(const HttpConnections &) = delete;

    QNetworkAccessManager &manager();
    // Aborts the exchanges that run on it, as HttpExchange::abortAll does, and ends the manager
    // with its thread and sessions; a later exchange makes a new one.
    void close();

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace brevanta
