#include "tests/support/app/https_probe.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include "app/common/tls_trust.h"

#include <QMap>
#include <QProcess>
#include <QSslCertificate>

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

TEST(LocalRelay, TellsItsLogOfEveryRequestItHasNoRouteFor)
{
    TempDir broker;
    QProcess services;
    services.start(QStringLiteral(BREVANTA_DEMO_SERVICES), {QString::fromStdString(broker.path().string())});
    ASSERT_TRUE(services.waitForStarted());
    QMap<QString, QString> said;
    ASSERT_TRUE(waitUntil([&] {
        while (services.canReadLine()) {
            const QString line = QString::fromUtf8(services.readLine()).trimmed();
            said.insert(line.section(u' ', 0, 0), line.section(u' ', 1));
        }
        return said.contains("authority");
    }));
    addDefaultTrustAnchors(QSslCertificate::fromPath(said.value("authority")));
    const QUrl base(said.value("relay"));

    EXPECT_EQ(probe(base.resolved(QUrl("api/no-such/route")), "POST", "{}").status, 404);
    EXPECT_EQ(probe(base.resolved(QUrl("api/me"))).status, 401) << "a served path refused is answered";
    QByteArray log;
    EXPECT_TRUE(waitUntil([&] {
        log += services.readAllStandardError();
        return log.contains("the relay has no route for POST /kelvaro/api/no-such/route\n");
    })) << log.toStdString();
    EXPECT_FALSE(log.contains("api/me"));

    services.closeWriteChannel();
    EXPECT_TRUE(waitUntil([&] { return services.state() == QProcess::NotRunning; }));
}

} // namespace
} // namespace brevanta::test
