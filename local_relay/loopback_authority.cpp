/*
 * Creates a P-256 certificate authority with OpenSSL and has it sign a server certificate for the
 * loopback address, handing both to Qt as PEM. The methods share four PEM members: each step
 * parses what it needs from them and stores its result back as text. The temporary constructor
 * makes everything anew, while the folder constructor reads what is there and replaces only what
 * fails its checks. An authority must have been made or read before issueServer() can sign with
 * it. Failed OpenSSL and file-writing steps throw through check().
 */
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

namespace brevanta::local_relay {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

constexpr long hour = 3600;
constexpr long day = 24 * hour;
// The authority is meant to stay for the life of the folder that keeps it.
constexpr int authorityValidityDays = 20 * 365;

// Turns a failed step into an exception that names it, such as "certificate authority: signing
// failed". The unique_ptr holders free whatever was built up to then.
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

// The issuer is needed for extensions derived from it, such as the authority key identifier; a
// self-signed certificate passes itself. The public key must be set already, because the "hash"
// value is computed from it.
void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    const int added = X509_add_ext(certificate, extension, -1);
    // X509_add_ext() stores a copy, so this one is freed here, before the check that may throw.
    X509_EXTENSION_free(extension);
    check(added == 1, "adding an extension");
}

// A certificate for `key` named `commonName`, valid from an hour before `now` for `days`, with a
// random serial; self-signed when no issuer is given. The caller adds its extensions and signs it.
Certificate newCertificate(EVP_PKEY *key, const char *commonName, X509 *issuer, time_t now, int days)
{
    Certificate certificate(X509_new(), &X509_free);
    check(certificate != nullptr, "certificate");
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
    // 120 random bits keep the serial within the 20 octets that X.509 allows and make a repeat
    // between certificates of one authority very unlikely.
    check(serial && BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1
              && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())),
          "serial number");
    X509_NAME *subject = X509_get_subject_name(certificate.get());
    // The order matters for a self-signed certificate: the subject gets its CN before it is copied
    // as the issuer. Starting 3600 seconds early lets a client whose clock is slightly behind
    // accept a fresh certificate.
    check(X509_set_version(certificate.get(), X509_VERSION_3) == 1
              && X509_time_adj_ex(X509_getm_notBefore(certificate.get()), 0, -hour, &now)
              && X509_time_adj_ex(X509_getm_notAfter(certificate.get()), days, 0, &now)
              && X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0) == 1
              && X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : subject) == 1
              && X509_set_pubkey(certificate.get(), key) == 1,
          "certificate fields");
    return certificate;
}

void sign(X509 *certificate, EVP_PKEY *issuerKey)
{
    // X509_sign() returns the signature's size, hence the test for more than 0. The signature
    // covers the extensions, so signing has to be the last change to a certificate.
    check(X509_sign(certificate, issuerKey, EVP_sha256()) > 0, "signing");
}

template <typename Write>
QByteArray pem(Write write)
{
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(bio && write(bio.get()) == 1, "PEM writing");
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The data still belongs to the BIO, so it is copied before the BIO is freed on return.
    return QByteArray(data, qsizetype(length));
}

QByteArray certificatePem(X509 *certificate)
{
    return pem([certificate](BIO *bio) { return PEM_write_bio_X509(bio, certificate); });
}

QByteArray keyPem(EVP_PKEY *key)
{
    // The null cipher writes the key unencrypted; the key files get their protection from the
    // owner-only permissions given to writeFile().
    return pem([key](BIO *bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

// Gives null for empty or malformed text, as parsedKey() does, so callers must test the result. A
// file that is absent reaches this as empty text.
Certificate parsedCertificate(const QByteArray &pemText)
{
    Bio bio(BIO_new_mem_buf(pemText.constData(), int(pemText.size())), &BIO_free);
    return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
}

Key parsedKey(const QByteArray &pemText)
{
    Bio bio(BIO_new_mem_buf(pemText.constData(), int(pemText.size())), &BIO_free);
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
}

// Whether `certificate` is still valid `marginSeconds` after `now`.
bool outlasts(X509 *certificate, time_t now, long marginSeconds)
{
    time_t then = now + marginSeconds;
    // The comparison gives 0 for an unreadable time and a negative value for an equal one, so both
    // count as not lasting long enough.
    return X509_cmp_time(X509_get0_notAfter(certificate), &then) > 0;
}

// The name OpenSSL looks the certificate up by in an SSL_CERT_DIR folder.
std::string hashedName(const QByteArray &certificatePem)
{
    const Certificate certificate = parsedCertificate(certificatePem);
    check(certificate != nullptr, "PEM reading");
    char name[32];
    // Eight hex digits and the index of the first certificate with that hash: 0x1a2b gives
    // "00001a2b.0".
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate.get()));
    return name;
}

// Written beside and renamed over, so that a run cut short leaves the former file whole.
void writeFile(const std::filesystem::path &path, const QByteArray &bytes,
               QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ReadGroup | QFileDevice::ReadOther)
{
    const QString target = QString::fromStdString(path.string());
    QFile file(target + QStringLiteral(".tmp"));
    // The permissions are set before any byte is written, so a key does not pass through a more
    // widely readable file. The flush brings out a write error while the former file is still in
    // place.
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.setPermissions(permissions)
              && file.write(bytes) == bytes.size() && file.flush(),
          "writing a file");
    file.close();
    std::error_code failure;
    std::filesystem::rename(path.string() + ".tmp", path, failure);
    check(!failure, "writing a file");
}

// A file that cannot be opened reads as empty, which the parsers turn into null and the
// constructor into a new certificate.
QByteArray readFile(const std::filesystem::path &path)
{
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// m_temporary is declared before m_folder and so is built first, which lets m_folder take its
// path. The server pair of such an authority stays in memory, and the folder goes away with this
// object.
LoopbackAuthority::LoopbackAuthority()
    : m_temporary(std::in_place)
    , m_folder(m_temporary->path().toStdString())
    , m_clock(Clock::system())
{
    if (!m_temporary->isValid())
        throw std::runtime_error("no temporary folder for the certificate authority: " + m_temporary->errorString().toStdString());
    makeAuthority();
    issueServer();
    writeTrust();
}

LoopbackAuthority::LoopbackAuthority(const std::filesystem::path &folder, Clock &clock)
    : m_folder(folder)
    , m_clock(clock)
{
    std::filesystem::create_directories(folder);
    if (!readAuthority()) {
        makeAuthority();
        // The key is written before writeTrust() writes the certificate. If a run ends between the
        // two, they do not match, and the next run makes a new authority.
        writeFile(folder / "authority-key.pem", m_keyPem, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        writeTrust();
    }
    m_serverCertificatePem = readFile(folder / "server.pem");
    m_serverKeyPem = readFile(folder / "server-key.pem");
    // A new authority also leads here, since a server certificate signed by the former one fails
    // the signature check.
    if (!serverCurrent()) {
        issueServer();
        writeServer();
    }
}

qint64 LoopbackAuthority::nowSeconds() const
{
    return m_clock.wallMs() / 1000;
}

bool LoopbackAuthority::readAuthority()
{
    m_certificatePem = readFile(m_folder / "authority.pem");
    m_keyPem = readFile(m_folder / "authority-key.pem");
    const Certificate authority = parsedCertificate(m_certificatePem);
    const Key key = parsedKey(m_keyPem);
    // Asks for more than 30 days, or 2592000 seconds, left. An authority with 29 days left is
    // therefore replaced, and clients must then trust the new one.
    return authority && key && X509_check_private_key(authority.get(), key.get()) == 1
        && outlasts(authority.get(), nowSeconds(), serverValidityDays * day);
}

bool LoopbackAuthority::serverCurrent() const
{
    const Certificate server = parsedCertificate(m_serverCertificatePem);
    const Certificate authority = parsedCertificate(m_certificatePem);
    const Key key = parsedKey(m_serverKeyPem);
    if (!server || !authority || !key)
        return false;
    // The key is borrowed from the certificate and must not be freed. X509_verify() checks only
    // the signature, so the expiry is tested separately: a 30-day certificate falls due once 20
    // days have passed.
    EVP_PKEY *issuerKey = X509_get0_pubkey(authority.get());
    return issuerKey && X509_verify(server.get(), issuerKey) == 1 && X509_check_private_key(server.get(), key.get()) == 1
        && outlasts(server.get(), nowSeconds(), renewalMarginDays * day);
}

// After true, callers must fetch serverConfiguration() again, because configurations handed out
// before still hold the former pair.
bool LoopbackAuthority::renewServerIfDue()
{
    if (serverCurrent())
        return false;
    issueServer();
    if (!m_temporary)
        writeServer();
    return true;
}

QDateTime LoopbackAuthority::serverExpiry() const
{
    return QSslCertificate(m_serverCertificatePem, QSsl::Pem).expiryDate();
}

void LoopbackAuthority::makeAuthority()
{
    const Key authorityKey = newKey();
    const Certificate authority
        = newCertificate(authorityKey.get(), "Brevanta local relay authority", nullptr, nowSeconds(), authorityValidityDays);
    addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's authority key identifier is taken from this one; without it,
    // "keyid:always" in issueServer() would fail.
    addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
    sign(authority.get(), authorityKey.get());
    m_certificatePem = certificatePem(authority.get());
    m_keyPem = keyPem(authorityKey.get());
}

void LoopbackAuthority::issueServer()
{
    // Parsing the stored PEM makes this work alike for an authority just made and one read from
    // the folder.
    const Certificate authority = parsedCertificate(m_certificatePem);
    const Key authorityKey = parsedKey(m_keyPem);
    check(authority && authorityKey, "reading the authority");
    const Key serverKey = newKey();
    const Certificate server = newCertificate(serverKey.get(), "127.0.0.1", authority.get(), nowSeconds(), serverValidityDays);
    addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), authority.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
    sign(server.get(), authorityKey.get());
    m_serverCertificatePem = certificatePem(server.get());
    m_serverKeyPem = keyPem(serverKey.get());
}

void LoopbackAuthority::writeServer() const
{
    // The key first: a run cut short between the two leaves a pair that does not match, which
    // the next run replaces.
    writeFile(m_folder / "server-key.pem", m_serverKeyPem, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeFile(m_folder / "server.pem", m_serverCertificatePem);
}

void LoopbackAuthority::writeTrust() const
{
    writeFile(m_folder / "authority.pem", m_certificatePem);
    const auto hashed = m_folder / "hashed";
    // The authority's name is fixed, so a new one gets the same hashed name, and creating the link
    // would throw if the former link were still there. The link's target is relative, so it still
    // holds when the whole folder is moved.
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
    // The algorithm is not detected from the PEM: QSsl::Ec has to agree with the key type that
    // newKey() generates.
    configuration.setPrivateKey(QSslKey(m_serverKeyPem, QSsl::Ec, QSsl::Pem));
    // Clients are not asked for a certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

// With a temporary authority this path, like hashedFolder(), is good only while this object lives.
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
    // Reaches this process only; child processes need certificateFile() or hashedFolder().
    addDefaultTrustAnchors({certificate()});
}

} // namespace brevanta::local_relay
