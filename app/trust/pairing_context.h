#pragma once

#include "app/common/failures.h"

#include <QString>

namespace brevanta {

// The account scope a pairing runs in: the relay base address, the account network and this
// device's id in the account.
struct PairingContext
{
    QString base;
    QString network;
    QString device;

    friend bool operator==(const PairingContext &, const PairingContext &) = default;
};

// The relay refuses a pairing for good; scanning the code again will not help.
class PairingBlocked : public Failure
{
public:
    using Failure::Failure;
};

} // namespace brevanta
