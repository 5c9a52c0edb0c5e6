#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>
#include <QUrl>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/host/desktop_version.h"
#include "app/studio/updates/desktop_release.h"
#include "tests/fuzz/app/fuzz_support.h"

namespace {

using brevanta::fuzz::check;

// The seeds' payloads expire an hour after this.
constexpr std::int64_t kNowSeconds = 1'800'000'000;

const QUrl &base()
{
    static const QUrl url(QStringLiteral("https://updates.example/kelvaro/"));
    return url;
}

QDateTime now()
{
    return QDateTime::fromSecsSinceEpoch(kNowSeconds, QTimeZone::utc());
}

// The manifest checked as a build given no publisher key checks it: decoding the publisher's key
// costs milliseconds an input, and the signature's own check is the crypto library's. A refusal
// raises the reader's own failure and no other.
std::optional<brevanta::DesktopRelease> verify(const QString &manifest)
{
    try {
        return brevanta::verifyDesktopRelease(manifest, base(), now(), QStringLiteral("host"), QByteArrayView());
    } catch (const brevanta::Failure &) {
        return std::nullopt;
    }
}

std::optional<brevanta::DesktopRelease> readPayload(const QByteArray &bytes)
{
    try {
        return brevanta::readReleasePayload(bytes, base(), now(), QStringLiteral("host"));
    } catch (const brevanta::Failure &) {
        return std::nullopt;
    }
}

// A payload that passes the rules reads its own values, and written again it passes with the
// same values.
void checkPayload(const QByteArray &bytes)
{
    const std::optional<brevanta::DesktopRelease> release = readPayload(bytes);
    if (!release)
        return;
    check(release->build() >= brevanta::desktopBuild && release->size() >= 1 && release->url().isValid());
    check(release->sha().size() == 64 && release->url().path().endsWith(release->sha() + QStringLiteral(".zip")));
    const std::optional<brevanta::DesktopRelease> again
        = readPayload(QByteArray::fromStdString(brevanta::plainJson(release->payload())));
    check(again && again->payload() == release->payload());
}

} // namespace

// The first byte picks what the rest is: a whole manifest as downloaded, which its signature
// stops, or the payload bytes of a manifest whose signature held, which reach the payload's rules.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (data[0] % 2 == 0) {
        // Nothing unsigned passes.
        check(!verify(QString::fromUtf8(bytes)));
    } else {
        checkPayload(bytes);
    }
    return 0;
}
