#pragma once

#include "app/common/json.h"

#include <QString>

namespace brevanta {

// The 18-key command intent of a relayed command body, in the broker's record order. The
// remote control that signs a command and the computer that runs it both build it from the
// same body, so it checks nothing: the broker and the signer judge the values.
Json securityIntent(const Json &body, const QString &network, const QString &sender, const QString &target);

} // namespace brevanta
