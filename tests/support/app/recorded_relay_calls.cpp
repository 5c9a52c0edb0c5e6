#include "tests/support/app/recorded_relay_calls.h"

namespace brevanta::test {

namespace {

QCoro::Task<JsonObject> answered(RecordedRelayCalls *calls, QString path, std::optional<JsonObject> body)
{
    calls->sent.push_back({path, body ? Json(*body) : Json()});
    co_return calls->answer ? calls->answer(calls->sent.back()) : JsonObject();
}

} // namespace

RelayCall RecordedRelayCalls::call()
{
    return [this](QString path, std::optional<JsonObject> body) { return answered(this, std::move(path), std::move(body)); };
}

std::vector<RecordedRelayCalls::Sent> RecordedRelayCalls::sentTo(const QString &path) const
{
    std::vector<Sent> found;
    for (const Sent &request : sent) {
        if (request.path == path)
            found.push_back(request);
    }
    return found;
}

} // namespace brevanta::test
