// A second process renewing the remembered session of a profile: prints "renewed <token>" or
// "failed <message>" and exits 0 or 1. Arguments: the profile directory and the relay base.
#include "app/common/failures.h"
#include "app/common/tls_trust.h"
#include "app/network/remembered_http.h"
#include "app/network/remembered_session.h"
#include "app/trust/device_vault.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <optional>

namespace {

QCoro::Task<> renew(const QString &profile, const QUrl &base)
{
    using namespace brevanta;
    // Stays 1 unless the restore returns, so an exception caught below ends in a failing exit
    // code.
    int status = 1;
    QByteArray line;
    try {
        const DeviceVault vault(profile, base.toString(), true);
        RememberedSession session(vault, base.toString(), profile, [] { return true; }, Clock::system());
        QCoro::Task<std::optional<Json>> restoring = session.restore(rememberedHttp(base, Clock::system()));
        const std::optional<Json> renewed = co_await std::move(restoring);
        // A restore that yields nothing, or a reply without a token, still prints "renewed " with
        // an empty token and exits 0.
        line = "renewed " + QByteArray::fromStdString(renewed ? renewed->value("token", std::string()) : std::string());
        status = 0;
    } catch (const std::exception &failure) {
        line = "failed " + failureText(failure).toUtf8();
    }
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The program name counts, so two real arguments make 3; wrong usage exits 2, apart from a
    // failed renewal's 1.
    if (arguments.size() != 3)
        return 2;
    brevanta::trustStandardCertificateVariables();
    std::optional<QCoro::Task<>> running;
    // Starting from a zero timer puts the renewal inside the running loop: QCoreApplication::exit
    // called before exec would have no effect and the process would not end.
    QTimer::singleShot(0, [&] { running.emplace(renew(arguments.at(1), QUrl(arguments.at(2)))); });
    return app.exec();
}
