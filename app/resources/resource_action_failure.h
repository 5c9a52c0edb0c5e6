#pragma once

#include "app/common/failures.h"

#include <utility>

namespace brevanta {

// A device action that did not complete. `uncertain` is true when the action may have run on
// the target: such an action is never retried automatically.
class ResourceActionFailure : public Failure
{
public:
    ResourceActionFailure(QString message, bool uncertain)
        : Failure(std::move(message))
        , m_uncertain(uncertain)
    {
    }

    bool uncertain() const { return m_uncertain; }

private:
    bool m_uncertain;
};

} // namespace brevanta
