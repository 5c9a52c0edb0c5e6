#pragma once

#include "app/common/json.h"
#include "local_relay/relay_exchange.h"

#include <QString>

#include <functional>

namespace brevanta::local_relay {

// What the screens show of a relay's refusal is its detail alone, so the texts are a person's words.
inline const QString relayNotSignedIn = QStringLiteral("Вход не выполнен или устарел. Войдите снова.");
inline RelayReply relayRefusal(int status, const QString &detail)
{
    return RelayReply::json({{"detail", detail}}, status);
}

// What the route groups of the stateful relay ask of its sign-ins.
struct RelayAccess
{
    // The device a request's bearer token signed in, or empty.
    std::function<QString(const RelayRequest &)> caller;
    // The account a device belongs to.
    std::function<QString(const QString &device)> accountOf;
};

} // namespace brevanta::local_relay
