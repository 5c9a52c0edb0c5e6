#include "app/common/tls_trust.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QString>

#include <openssl/x509.h>

namespace brevanta {

namespace {

QList<QSslCertificate> certificatesInFile(const QString &path)
{
    return QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
}

// OpenSSL looks certificates up in such a folder by subject hash, so it only ever reads the
// hashed names; other files there are not trust anchors.
QList<QSslCertificate> certificatesInHashedFolder(const QString &folder)
{
    static const QRegularExpression hashedName(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{8}\\.[0-9]+")));
    QList<QSslCertificate> found;
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (hashedName.match(name).hasMatch())
            found += certificatesInFile(QDir(folder).filePath(name));
    }
    return found;
}

// Many systems set the variables to OpenSSL's own default store, which Qt already trusts;
// reading it again would only cost start-up time.
bool isSystemStore(const QString &path, const char *opensslDefault)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(QString::fromLocal8Bit(opensslDefault)).canonicalFilePath();
}

} // namespace

QList<QSslCertificate> standardVariableCertificates()
{
    QList<QSslCertificate> found;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (!file.isEmpty() && !isSystemStore(file, X509_get_default_cert_file()))
        found += certificatesInFile(file);
    const QStringList folders = qEnvironmentVariable("SSL_CERT_DIR").split(u':', Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        if (!isSystemStore(folder, X509_get_default_cert_dir()))
            found += certificatesInHashedFolder(folder);
    }
    return found;
}

void addDefaultTrustAnchors(const QList<QSslCertificate> &certificates)
{
    if (certificates.isEmpty())
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> anchors = configuration.caCertificates();
    // An empty list means Qt loads the system's anchors on demand, which setting a list ends;
    // so they are listed too.
    if (anchors.isEmpty())
        anchors = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate &certificate : certificates) {
        if (!anchors.contains(certificate))
            anchors.append(certificate);
    }
    configuration.setCaCertificates(anchors);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void trustStandardCertificateVariables()
{
    addDefaultTrustAnchors(standardVariableCertificates());
}

} // namespace brevanta
