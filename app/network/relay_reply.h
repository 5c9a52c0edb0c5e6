#pragma once

#include "app/common/json.h"

#include <QByteArray>

namespace brevanta {

// The relay's answer to a call as the link reads it: the body is decoded before the status is
// looked at, so an answer that is not JSON fails as such. A status of 300 or more fails with a
// RelayFailure carrying the relay's `detail` (a field-validation list gives one fixed text); a
// top-level list comes back as {"items": list}. Anything else that is not an object, and a body
// that is not JSON, fail with ValidationFailure "Некорректный ответ сервера".
JsonObject relayReply(int status, const QByteArray &body);

} // namespace brevanta
