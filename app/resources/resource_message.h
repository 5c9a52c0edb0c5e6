#pragma once

#include "app/common/failures.h"

#include <QString>

#include <exception>

namespace brevanta {

// An action this build of the application does not carry out.
class UnsupportedFailure : public Failure
{
public:
    using Failure::Failure;
};

// The one text a screen shows for any failure of a device action: the operating system's own
// report, the outdated-build and time-out texts, else the text of the first known refusal code
// the failure names, else the failure's text (format failures) or a generic one.
QString resourceMessage(const std::exception &failure);

} // namespace brevanta
