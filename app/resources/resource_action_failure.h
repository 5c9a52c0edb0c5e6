#pragma once

#include "app/common/failures.h"

#include <utility>

namespace brevanta {

// A device action that did not complete. `uncertain` is true when the action may have run on
// the target: such an action is never retried automatically. A format failure, so every handler
// of refused input takes it too.
class ResourceActionFailure : public ValidationFailure
{
public:
    ResourceActionFailure(QString message, bool uncertain)
        : ValidationFailure(std::move(message))
        , m_uncertain(uncertain)
    {
    }

    bool uncertain() const { return m_uncertain; }

private:
    bool m_uncertain;
};

} // namespace brevanta
