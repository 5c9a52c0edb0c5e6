/*
 * Registers a fixed refusal for each address of browser sign-in and desktop updates, so that a
 * request there gets a status and a readable detail while nothing is looked up or kept.
 */
#include "local_relay/relay_unoffered_routes.h"

#include "local_relay/relay_access.h"
#include "local_relay/relay_double.h"

namespace brevanta::local_relay {

void routeUnofferedServices(RelayDouble &relay)
{
    // Status and detail are captured by value, because the handler runs at a later request, when
    // this function's local strings are gone.
    const auto refusing = [](int status, const QString &detail) {
        return [status, detail](const RelayRequest &) { return relayRefusal(status, detail); };
    };
    const QString noBrowserSignIn = QStringLiteral("Вход через браузер на этом сервере не настроен");
    relay.route("POST", "/api/auth/flows", refusing(422, noBrowserSignIn));
    for (const char *step : {"result", "ack", "cancel"})
        relay.route("POST", QStringLiteral("/api/auth/flows/*/") + step, refusing(404, QStringLiteral("Запрос входа не найден")));
    relay.route("GET", "/api/auth/browser/*", refusing(404, noBrowserSignIn));
    const QString noUpdate = QStringLiteral("Обновление не опубликовано");
    relay.route("GET", "/api/desktop-updates/linux/*/latest.json", refusing(404, noUpdate));
    relay.route("GET", "/api/desktop-updates/artifacts/*", refusing(404, noUpdate));
}

} // namespace brevanta::local_relay
