/*
 * Chooses the relay address; a variable that is set but empty still overrides the built-in one.
 */
#include "app/relay/relay_base.h"

namespace brevanta {

QUrl relayBase(const QProcessEnvironment &environment)
{
    const QString variable = QStringLiteral("KELVARO_RELAY_URL");
    return QUrl(environment.contains(variable) ? environment.value(variable) : QStringLiteral(BREVANTA_RELAY_URL));
}

} // namespace brevanta
