/*
 * Checks that the standard OpenSSL variables SSL_CERT_FILE and SSL_CERT_DIR extend what Qt trusts,
 * and that unusable values leave it as it was. Each test sets the variables through a scoped
 * CertificateVariables, calls trustStandardCertificateVariables(), then either probes a
 * RelayDouble over HTTPS or reads the CA list of Qt's default configuration. That configuration
 * belongs to the whole process and is not put back here, so a test may only compare with a state
 * it has measured itself.
 */
#include "app/common/tls_trust.h"

#include "local_relay/relay_double.h"
#include "tests/support/app/https_probe.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QSslConfiguration>

#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace brevanta {
namespace {

using test::RelayDouble;
using test::RelayReply;
using test::RelayRequest;

// Sets the two certificate variables for one test and puts back what was there.
class CertificateVariables
{
public:
    // Both old values are saved before either is changed. An absent argument removes its variable,
    // so a value from the developer's shell cannot leak into the test.
    CertificateVariables(const std::optional<QString> &file, const std::optional<QString> &folders)
    {
        for (const char *name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
            if (qEnvironmentVariableIsSet(name))
                m_saved[name] = qgetenv(name);
        }
        set("SSL_CERT_FILE", file);
        set("SSL_CERT_DIR", folders);
    }

    // A name missing from m_saved was unset at the start and is unset again, not left empty. Only
    // the environment is restored: anchors already added to Qt's default configuration stay there.
    ~CertificateVariables()
    {
        for (const char *name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
            const auto saved = m_saved.find(name);
            if (saved != m_saved.end())
                qputenv(name, saved->second);
            else
                qunsetenv(name);
        }
    }

private:
    static void set(const char *name, const std::optional<QString> &value)
    {
        if (value)
            qputenv(name, value->toUtf8());
        else
            qunsetenv(name);
    }

    // Holds only the names that were set at construction; the destructor reads a missing entry as
    // "was unset".
    std::map<std::string, QByteArray> m_saved;
};

struct TrustCase
{
    // Also becomes the test name's suffix, so it may hold only letters, digits and underscores, as
    // GoogleTest demands.
    const char *name;
    // The variables that name the relay's authority: (file, folders).
    std::function<std::pair<std::optional<QString>, std::optional<QString>>(const RelayDouble &)> variables;

    // GoogleTest finds this through argument-dependent lookup and prints the case's name in
    // failures instead of the object's raw bytes.
    friend void PrintTo(const TrustCase &trustCase, std::ostream *out) { *out << trustCase.name; }
};

class TlsTrustTest : public ::testing::TestWithParam<TrustCase>
{
};

TEST_P(TlsTrustTest, HttpsReachesTheRelayOnlyOnceTheVariablesNameItsAuthority)
{
    RelayDouble relay;
    relay.route("GET", "/api/me", [](const RelayRequest &) { return RelayReply::json({{"id", "me"}}); });
    relay.route("POST", "/api/echo", [](const RelayRequest &request) { return RelayReply::json(request.json()); });
    const QUrl me = relay.baseUrl().resolved(QUrl("api/me"));

    // The control probe: the relay's authority must still be unknown here, or the success below
    // would prove nothing. Status 0 shows that no HTTP answer got through the failed handshake.
    const test::ProbeReply untrusted = test::probe(me);
    EXPECT_EQ(untrusted.error, QNetworkReply::SslHandshakeFailedError);
    EXPECT_FALSE(untrusted.sslErrors.isEmpty());
    EXPECT_EQ(untrusted.status, 0);

    const auto [file, folders] = GetParam().variables(relay);
    // The variables must be in place before the trust call that follows, and they stay set until
    // the test ends.
    CertificateVariables variables(file, folders);
    trustStandardCertificateVariables();

    // The URL is the one that failed above, so what changed in between is the environment and the
    // trust call.
    const test::ProbeReply get = test::probe(me);
    EXPECT_EQ(get.error, QNetworkReply::NoError);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, R"({"id":"me"})");
    // The echo route returns the request's JSON, so an equal body shows that data passes in both
    // directions.
    const test::ProbeReply post = test::probe(relay.baseUrl().resolved(QUrl("api/echo")), "POST", R"({"a":1})",
                                              {{"Content-Type", "application/json"}});
    EXPECT_EQ(post.status, 200);
    EXPECT_EQ(post.body, R"({"a":1})");
}

INSTANTIATE_TEST_SUITE_P(
    Variables, TlsTrustTest,
    ::testing::Values(
        TrustCase{"CertFile",
                  [](const RelayDouble &relay) {
                      return std::pair{std::optional(relay.authority().certificateFile()), std::optional<QString>()};
                  }},
        TrustCase{"HashedFolderAmongSeveral",
                  [](const RelayDouble &relay) {
                      // The missing first folder checks two things at once: the value is split at
                      // the colon, and a folder that does not exist does not stop the search in
                      // the next one.
                      return std::pair{std::optional<QString>(),
                                       std::optional("/nonexistent-folder:" + relay.authority().hashedFolder())};
                  }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TlsTrust, FolderEntriesWithoutTheirHashedNameAreNotTrusted)
{
    RelayDouble relay;
    test::TempDir folder;
    // The right certificate under a plain file name. OpenSSL looks certificates up in a folder by
    // a name made from the subject's hash, so only the name can be the cause of the refusal. A
    // failed copy must stop the test, since the refusal would then pass for the wrong reason.
    ASSERT_TRUE(QFile::copy(relay.authority().certificateFile(), QString::fromStdString((folder / "authority.pem").string())));

    CertificateVariables variables(std::nullopt, QString::fromStdString(folder.path().string()));
    trustStandardCertificateVariables();

    EXPECT_EQ(test::probe(relay.baseUrl()).error, QNetworkReply::SslHandshakeFailedError);
}

TEST(TlsTrust, TheSystemAnchorsStayTrusted)
{
    // Taken before the trust call as the reference. An empty list would let the loop at the end
    // pass without checking a thing.
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    ASSERT_FALSE(system.isEmpty());
    RelayDouble relay;

    CertificateVariables variables(relay.authority().certificateFile(), std::nullopt);
    trustStandardCertificateVariables();

    const QList<QSslCertificate> anchors = QSslConfiguration::defaultConfiguration().caCertificates();
    EXPECT_TRUE(anchors.contains(relay.authority().certificate()));
    // The anchors must be added to the system's list, not put in its place. The assertion stops at
    // the first one missing.
    for (const QSslCertificate &certificate : system)
        ASSERT_TRUE(anchors.contains(certificate)) << certificate.subjectDisplayName().toStdString();
}

TEST(TlsTrust, VariablesThatNameNothingUsableChangeNothing)
{
    test::TempDir folder;
    const QString garbage = QString::fromStdString((folder / "garbage.pem").string());
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a certificate");
    file.close();
    // This folder holds garbage.pem; what it lacks is a certificate under a hashed name.
    const QString emptyFolder = QString::fromStdString(folder.path().string());

    // Each pair is (file, folders): both unset, both missing on disk, both present but unusable,
    // both without a usable path, and OpenSSL's defaults.
    for (const auto &[certFile, certFolders] :
         {std::pair<std::optional<QString>, std::optional<QString>>{std::nullopt, std::nullopt},
          {QString("/nonexistent/authority.pem"), QString("/nonexistent-folder")},
          {garbage, emptyFolder},
          {QString(), QString("::")},
          // OpenSSL's own default store is the system's, which Qt trusts already.
          {QString::fromLocal8Bit(X509_get_default_cert_file()), QString::fromLocal8Bit(X509_get_default_cert_dir())}}) {
        // Measured anew in each pass, because earlier tests in the same process may have added
        // anchors of their own.
        const QList<QSslCertificate> before = QSslConfiguration::defaultConfiguration().caCertificates();
        CertificateVariables variables(certFile, certFolders);
        EXPECT_TRUE(standardVariableCertificates().isEmpty());
        trustStandardCertificateVariables();
        EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), before);
    }
}

} // namespace
} // namespace brevanta
