#pragma once

#include "app/common/json.h"
#include "app/integrations/local_service_client.h"

#include <QByteArray>

namespace brevanta {

// The port and bearer token of a local-connection.json text. A text that is not JSON fails
// with a LocalServiceFailure carrying the JSON reader's message, one that is no object with a
// ValidationFailure, and a wrong port or token with a LocalServiceFailure of `rules.badSetting`.
LocalServiceConnection readLocalConnection(const QByteArray &text, const LocalServiceRules &rules);

// The answer of one exchange: the JSON object of a status 200 reply. A body that is not JSON
// fails with a LocalServiceFailure carrying the JSON reader's message, one that is no object
// with a ValidationFailure, and any other status with a LocalServiceFailure in the words of its
// `error` code.
JsonObject localServiceReply(int status, const QByteArray &body, const LocalServiceRules &rules);

} // namespace brevanta
