#include "tests/support/test_certificate.h"

#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace keystead::test {

namespace {

void requireStep(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(what);
}

} // namespace

TestCertificate::TestCertificate(std::chrono::seconds notBefore, std::chrono::seconds notAfter)
{
    m_key.reset(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    requireStep(m_key != nullptr, "EVP_EC_gen");
    m_certificate.reset(X509_new(), &X509_free);
    X509 *certificate = m_certificate.get();
    requireStep(certificate != nullptr, "X509_new");
    requireStep(X509_set_version(certificate, X509_VERSION_3) == 1, "X509_set_version");
    requireStep(ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1) == 1, "serial");
    requireStep(X509_gmtime_adj(X509_getm_notBefore(certificate), notBefore.count()) != nullptr, "notBefore");
    requireStep(X509_gmtime_adj(X509_getm_notAfter(certificate), notAfter.count()) != nullptr, "notAfter");
    X509_NAME *name = X509_get_subject_name(certificate);
    requireStep(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char *>("loopback firmware"), -1, -1, 0) == 1,
            "subject");
    requireStep(X509_set_issuer_name(certificate, name) == 1, "issuer");
    requireStep(X509_set_pubkey(certificate, m_key.get()) == 1, "pubkey");
    requireStep(X509_sign(certificate, m_key.get(), EVP_sha256()) > 0, "X509_sign");
}

std::string TestCertificate::sha256() const
{
    const int size = i2d_X509(m_certificate.get(), nullptr);
    requireStep(size > 0, "i2d_X509");
    std::vector<unsigned char> der(static_cast<std::size_t>(size));
    unsigned char *out = der.data();
    i2d_X509(m_certificate.get(), &out);
    unsigned char digest[32];
    requireStep(EVP_Digest(der.data(), der.size(), digest, nullptr, EVP_sha256(), nullptr) == 1, "EVP_Digest");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

} // namespace keystead::test
