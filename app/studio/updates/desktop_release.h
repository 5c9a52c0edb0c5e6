#pragma once

#include "app/common/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <cstdint>

namespace brevanta {

// A release payload that passed every check of verifyDesktopRelease. The whole payload, with
// the keys the checks ignore, also travels on in the install request.
class DesktopRelease
{
public:
    explicit DesktopRelease(Json payload);

    std::int64_t build() const;
    QString version() const;
    QString sha() const;
    std::int64_t size() const;
    QUrl url() const;
    const Json &payload() const { return m_payload; }

private:
    Json m_payload;
};

// The publisher's RSA public key (base64 of its DER SubjectPublicKeyInfo) the build was given;
// empty when it was given none, and then no manifest verifies.
QByteArrayView desktopPublisherKey();

// Checks a downloaded manifest completely: the RSA signature over the payload bytes, then every
// payload rule for `role` ("control" or "host") at `now` against the update server `base`.
// Refusals fail with a ValidationFailure carrying the user's text; a value of the wrong type
// fails with a plain Failure, which screens show behind their own prefix.
DesktopRelease verifyDesktopRelease(const QString &manifest, const QUrl &base, const QDateTime &now, const QString &role,
                                    QByteArrayView publisherKey = desktopPublisherKey());

// The payload rules of verifyDesktopRelease alone, for payload bytes whose signature it checked.
DesktopRelease readReleasePayload(const QByteArray &payload, const QUrl &base, const QDateTime &now, const QString &role);

// The allow-list every file path of an update package must pass.
bool safeUpdatePath(const QString &path);

} // namespace brevanta
