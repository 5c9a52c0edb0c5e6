#include "tests/support/app/relay_owner_recovery.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/local_relay_names.h"

namespace brevanta::test {

namespace {

const char *const scopeName = "self-directory-membership";

} // namespace

RelayOwnerRecovery::RelayOwnerRecovery(RelayDouble &relay, Clock &clock)
    : m_relay(relay)
    , m_clock(clock)
{
    const QString root = QStringLiteral("/api/auth/owner-recovery/");
    relay.route("POST", root + "begin", [this](const RelayRequest &request) {
        Json issued = context(request.json().at("request_id").get<QString>());
        if (shapeContext)
            shapeContext(issued);
        return RelayReply::json({{"context", issued}});
    });
    relay.route("POST", root + "finish", [this](const RelayRequest &request) {
        return finishReply ? finishReply(request) : RelayReply::json(confirmation(request.json().at("request_id")));
    });
    relay.route("POST", root + "result", [this](const RelayRequest &) { return RelayReply::json(resultReply); });
}

Json RelayOwnerRecovery::context(const QString &requestId) const
{
    const std::int64_t now = m_clock.wallMs() / 1000;
    const Json claim{{"device", "dev1"},  {"inherits_native_grants", false}, {"kind", "local-reenrollment-v1"},
                     {"network", "net1"}, {"public_key", deviceKey},          {"scope", scopeName},
                     {"version", 1}};
    return Json{{"version", 1},
                {"kind", "remembered-session"},
                {"purpose", "bridge"},
                {"audience", m_relay.baseUrl().toString()},
                {"network", "net1"},
                {"device", "dev1"},
                {"request_id", requestId},
                {"public_key", deviceKey},
                {"nonce", base64UrlEncode(QByteArray(32, 'n'))},
                {"generation", 3},
                {"result_key_hash", sha256Hex(QByteArray::fromStdString(plainJson(claim)))},
                {"issued", now - 10},
                {"expires", now + 20}};
}

Json RelayOwnerRecovery::confirmation(const Json &requestId)
{
    return Json{{"request_id", requestId}, {"device", "dev1"},     {"network", "net1"},
                {"restored", true},        {"scope", scopeName}, {"inherits_native_grants", false}};
}

} // namespace brevanta::test
