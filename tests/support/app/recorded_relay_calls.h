#pragma once

#include "app/common/json.h"
#include "app/relay/relay_call.h"

#include <QString>

#include <functional>
#include <vector>

namespace brevanta::test {

// A relay call for code that takes one as a value: it records every request and answers at once
// with what `answer` gives (an empty object by default); a test may change state or throw from
// `answer`, as if that happened while the request was on its way.
class RecordedRelayCalls
{
public:
    struct Sent
    {
        QString path;
        // Null for a GET.
        Json body;
    };

    RelayCall call();
    // The requests sent to `path`, in order.
    std::vector<Sent> sentTo(const QString &path) const;

    std::vector<Sent> sent;
    std::function<JsonObject(const Sent &)> answer;
};

} // namespace brevanta::test
