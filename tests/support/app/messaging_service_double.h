#pragma once

#include "tests/support/app/local_service_double.h"

namespace brevanta::test {

// A stand-in for the local messaging service, which serves the endpoints the settings page calls
// from a small state of its own: the status (accounts and providers), the outbox, contacts, chat
// history, uploads, drafts and confirmations.
class MessagingServiceDouble : public LocalServiceDouble
{
    Q_OBJECT

public:
    explicit MessagingServiceDouble(QString directory, QByteArray token = QByteArrayLiteral("service-token"));

    // The state the endpoints serve and change.
    Json status = Json::object();
    JsonArray outbox;
    JsonArray contacts;
    JsonArray history;
    // The `state` that "POST /api/telegram/login" answers; "ready" connects Telegram.
    QString loginState = QStringLiteral("ready");

    // A small PNG as standard base64 behind a data-URL prefix.
    static QString samplePng();

protected:
    Reply replyTo(const Request &request) override;

private:
    Json &provider(const std::string &messenger);
    Json *account(const std::string &messenger);

    int m_counter = 0;
};

} // namespace brevanta::test
