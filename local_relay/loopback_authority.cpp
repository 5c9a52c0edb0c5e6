#include "local_relay/loopback_authority.h"

#include "app/common/tls_trust.h"

#include <QDateTime>
#include <QFile>
#include <QSslKey>
#include <QSslSocket>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace brevanta::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

constexpr long hour = 3600;
constexpr long day = 24 * hour;
constexpr long week = 7 * day;

void check(bool ok, const char *step)
{
    if (!ok)
        throw std::runtime_error(std::string("certificate authority: ") + step + " failed");
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "adding an extension");
}

// A certificate for `key` named `commonName`, valid from an hour ago for a week, with a random
// serial; self-signed when no issuer is given. The caller adds its extensions and signs it.
Certificate newCertificate(EVP_PKEY *key, const char *commonName, X509 *issuer)
{
    Certificate certificate(X509_new(), &X509_free);
    check(certificate != nullptr, "certificate");
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
    check(serial && BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1
              && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())),
          "serial number");
    X509_NAME *subject = X509_get_subject_name(certificate.get());
    check(X509_set_version(certificate.get(), X509_VERSION_3) == 1
              && X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -hour)
              && X509_gmtime_adj(X509_getm_notAfter(certificate.get()), week)
              && X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0) == 1
              && X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : subject) == 1
              && X509_set_pubkey(certificate.get(), key) == 1,
          "certificate fields");
    return certificate;
}

void sign(X509 *certificate, EVP_PKEY *issuerKey)
{
    check(X509_sign(certificate, issuerKey, EVP_sha256()) > 0, "signing");
}

template <typename Write>
QByteArray pem(Write write)
{
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(bio && write(bio.get()) == 1, "PEM writing");
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, qsizetype(length));
}

QByteArray certificatePem(X509 *certificate)
{
    return pem([certificate](BIO *bio) { return PEM_write_bio_X509(bio, certificate); });
}

// The name OpenSSL looks the certificate up by in an SSL_CERT_DIR folder.
std::string hashedName(const QByteArray &certificatePem)
{
    Bio bio(BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size())), &BIO_free);
    check(bio != nullptr, "PEM reading");
    const Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    check(certificate != nullptr, "PEM reading");
    char name[32];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate.get()));
    return name;
}

void writeFile(const std::filesystem::path &path, const QByteArray &bytes,
               QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ReadGroup | QFileDevice::ReadOther)
{
    QFile file(QString::fromStdString(path.string()));
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.setPermissions(permissions)
              && file.write(bytes) == bytes.size(),
          "writing a file");
}

QByteArray readFile(const std::filesystem::path &path)
{
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

LoopbackAuthority::LoopbackAuthority()
    : m_temporary(std::in_place)
    , m_folder(m_temporary->path().toStdString())
{
    if (!m_temporary->isValid())
        throw std::runtime_error("no temporary folder for the certificate authority: " + m_temporary->errorString().toStdString());
    make();
    writeTrust();
}

LoopbackAuthority::LoopbackAuthority(const std::filesystem::path &folder)
    : m_folder(folder)
{
    std::filesystem::create_directories(folder);
    if (read())
        return;
    make();
    writeFile(folder / "server.pem", m_serverCertificatePem);
    writeFile(folder / "server-key.pem", m_serverKeyPem, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeTrust();
}

bool LoopbackAuthority::read()
{
    m_certificatePem = readFile(m_folder / "authority.pem");
    m_serverCertificatePem = readFile(m_folder / "server.pem");
    m_serverKeyPem = readFile(m_folder / "server-key.pem");
    const QSslCertificate server(m_serverCertificatePem, QSsl::Pem);
    return !m_certificatePem.isEmpty() && !m_serverKeyPem.isEmpty() && !server.isNull()
        && QDateTime::currentDateTimeUtc().addSecs(day) < server.expiryDate();
}

void LoopbackAuthority::make()
{
    const Key authorityKey = newKey();
    const Certificate authority = newCertificate(authorityKey.get(), "Brevanta local relay authority", nullptr);
    addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
    sign(authority.get(), authorityKey.get());

    const Key serverKey = newKey();
    const Certificate server = newCertificate(serverKey.get(), "127.0.0.1", authority.get());
    addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), authority.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
    sign(server.get(), authorityKey.get());

    m_certificatePem = certificatePem(authority.get());
    m_serverCertificatePem = certificatePem(server.get());
    m_serverKeyPem = pem([&serverKey](BIO *bio) {
        return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
}

void LoopbackAuthority::writeTrust() const
{
    writeFile(m_folder / "authority.pem", m_certificatePem);
    const auto hashed = m_folder / "hashed";
    std::filesystem::remove_all(hashed);
    std::filesystem::create_directory(hashed);
    // c_rehash links the hashed name to the certificate; OpenSSL follows the link.
    std::filesystem::create_symlink("../authority.pem", hashed / hashedName(m_certificatePem));
}

QSslCertificate LoopbackAuthority::certificate() const
{
    return QSslCertificate(m_certificatePem, QSsl::Pem);
}

QSslConfiguration LoopbackAuthority::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(m_serverCertificatePem, QSsl::Pem));
    configuration.setPrivateKey(QSslKey(m_serverKeyPem, QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

QString LoopbackAuthority::certificateFile() const
{
    return QString::fromStdString((m_folder / "authority.pem").string());
}

QString LoopbackAuthority::hashedFolder() const
{
    return QString::fromStdString((m_folder / "hashed").string());
}

void LoopbackAuthority::trustInThisProcess() const
{
    addDefaultTrustAnchors({certificate()});
}

} // namespace brevanta::test
