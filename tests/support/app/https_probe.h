#pragma once

#include "local_relay/relay_exchange.h"
#include "tests/support/app/local_relay_names.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QSslError>
#include <QUrl>

#include <chrono>

namespace brevanta::test {

struct ProbeReply
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // 0 when no HTTP answer came.
    int status = 0;
    QByteArray body;
    QByteArray location;
    QList<QSslError> sslErrors;
};

// Sends one request with a fresh QNetworkAccessManager and the process's default TLS
// configuration, follows no redirect, and waits at most `limit` for the answer.
ProbeReply probe(const QUrl &url, const QByteArray &method = "GET", const QByteArray &body = {},
                 const RelayHeaders &headers = {}, std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace brevanta::test
