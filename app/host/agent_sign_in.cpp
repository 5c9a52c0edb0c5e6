#include "app/host/agent_sign_in.h"

#include "app/common/failures.h"
#include "app/common/toolkit_errors.h"

#include <QStringList>
#include <QUrlQuery>

#include <algorithm>

namespace brevanta {

namespace {

const QString refusedText = QStringLiteral("Codex вернул неподдерживаемый адрес входа");

bool vendorHost(const QString &host)
{
    return std::any_of(agentSignInHosts.begin(), agentSignInHosts.end(),
                       [&](const char *known) { return host == QLatin1String(known); });
}

// QUrl gives an IPv6 host without its brackets.
bool loopbackHost(const QString &host)
{
    static const QStringList hosts{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("[::1]"),
                                   QStringLiteral("::1")};
    return hosts.contains(host);
}

bool loopbackCallback(const QString &address)
{
    const QUrl callback(address, QUrl::StrictMode);
    return callback.isValid() && callback.scheme() == QLatin1String("http") && loopbackHost(callback.host())
           && callback.userInfo().isEmpty() && callback.port() != -1 && callback.path() == QLatin1String("/auth/callback")
           && !callback.hasFragment() && !callback.hasQuery();
}

} // namespace

QUrl browserLoginUri(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        throw ValidationFailure(unparsableAddressText);
    const bool page = url.scheme() == QLatin1String("https") && url.userInfo().isEmpty() && !url.hasFragment()
                      && (url.port() == -1 || url.port() == 443) && vendorHost(url.host())
                      && (url.path() == QLatin1String("/oauth/authorize") || url.path() == QLatin1String("/authorize"));
    // A second redirect_uri could send the sign-in somewhere the check never saw.
    const QStringList callbacks =
        QUrlQuery(url).allQueryItemValues(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    if (!page || callbacks.size() != 1 || !loopbackCallback(callbacks.front()))
        throw ValidationFailure(refusedText);
    return url;
}

} // namespace brevanta
