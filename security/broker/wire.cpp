#include "security/broker/wire.h"

#include "security/rejected.h"
#include "security/strict.h"

namespace keystead {

namespace {

bool objectOrAbsent(const std::optional<JsonValue> &value)
{
    return !value || value->kind() == JsonValue::Kind::Object;
}

} // namespace

Wire DecodeRequest(std::string_view line)
{
    Wire wire;
    Strict(line, wire);
    RejectUnless(objectOrAbsent(wire.taskRun) && objectOrAbsent(wire.memoryPayload), "invalid_schema");
    return wire;
}

} // namespace keystead
