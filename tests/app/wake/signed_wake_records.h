#pragma once

#include "app/common/base64.h"
#include "app/common/ed25519.h"
#include "app/common/json.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace brevanta::test {

// A device key for the wake records of a test: its 32-byte seed and its public key.
struct TestDeviceKey
{
    explicit TestDeviceKey(char fill) : seed(32, fill) {}

    QString publicKey() const { return base64Encode(ed25519PublicKey(seed)); }
    // {body, signature} of `record`, signed as the devices sign their results.
    Json sign(const Json &record) const
    {
        const QByteArray bytes = QByteArray::fromStdString(goJson(record));
        return Json{{"body", base64Encode(bytes).toStdString()},
                    {"signature", base64Encode(ed25519Sign(seed, bytes)).toStdString()}};
    }

    QByteArray seed;
};

// The resource result of `sender` to `target` that carries `result`, issued at `issued`.
inline Json resourceResult(const QString &sender, const QString &target, const Json &result, std::int64_t issued,
                           const QString &id = QStringLiteral("policy-0123456789abcdef0123456789abcdef0123456789abcdef"))
{
    return Json{{"version", 1},
                {"kind", "resource-result"},
                {"network", "net1"},
                {"sender", sender.toStdString()},
                {"target", target.toStdString()},
                {"id", id.toStdString()},
                {"request_sha256", std::string(64, 'a')},
                {"state", "completed"},
                {"result", result},
                {"error", ""},
                {"issued", issued}};
}

// The owner wake permission of `target` in net1.
inline Json wakePermission(const QString &target, std::int64_t generation, const QString &configuration, bool enabled,
                           std::int64_t expires)
{
    return Json{{"kind", "wake-permission"},
                {"network", "net1"},
                {"target", target.toStdString()},
                {"generation", generation},
                {"configuration", configuration.toStdString()},
                {"enabled", enabled},
                {"expires", expires}};
}

} // namespace brevanta::test
