#include "security/wake/digest_authorization.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>

#include <openssl/evp.h>

#include "security/ascii.h"
#include "security/encoding.h"
#include "security/secret.h"
#include "security/wake/wake_failure.h"

namespace keystead {

namespace {

constexpr std::string_view kPrefix = "Digest ";
constexpr std::size_t kMinChallenge = 7;
constexpr std::size_t kMaxChallenge = 4096;
constexpr std::string_view kNonceCount = "00000001";

using Parameters = std::map<std::string, std::string>;

// White space as the challenge grammar counts it.
constexpr std::string_view kSpaces = " \t\n\r\f";

bool isChallengeSpace(char c)
{
    return kSpaces.find(c) != std::string_view::npos;
}

bool isNameStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

std::string_view trimmed(std::string_view text)
{
    return TrimAscii(text, kSpaces);
}

// Joined in one allocation, so text holding a secret leaves no stray copies behind.
std::string joined(std::initializer_list<std::string_view> parts)
{
    std::size_t size = parts.size();
    for (const std::string_view part : parts)
        size += part.size();
    std::string out;
    out.reserve(size);
    for (const std::string_view part : parts) {
        if (!out.empty())
            out += ':';
        out += part;
    }
    return out;
}

// Reads the parameters of a challenge, left to right, as the header's grammar allows.
class ChallengeReader
{
public:
    explicit ChallengeReader(std::string_view text) : m_text(text) {}

    Parameters parameters()
    {
        Parameters out;
        if (m_text.empty())
            return out;
        for (;;) {
            std::string name = LowerAscii(this->name());
            RequireAMT(m_text.substr(m_position, 1) == "=");
            ++m_position;
            const std::string_view value = this->value();
            RequireAMT(value.find_first_of("\r\n") == std::string_view::npos);
            RequireAMT(out.emplace(std::move(name), std::string(value)).second);
            skipSpace();
            if (m_position == m_text.size())
                return out;
            RequireAMT(m_text[m_position] == ',');
            ++m_position;
            skipSpace(); // a trailing comma fails at the next name
        }
    }

private:
    std::string_view name()
    {
        const std::size_t start = m_position;
        RequireAMT(m_position < m_text.size() && isNameStart(m_text[m_position]));
        while (m_position < m_text.size() && isNameChar(m_text[m_position]))
            ++m_position;
        return m_text.substr(start, m_position - start);
    }

    // A quoted string without '"' or '\' inside, else a bare run up to ',' or white space.
    std::string_view value()
    {
        if (m_text.substr(m_position, 1) == "\"") {
            const std::size_t end = m_text.find_first_of("\"\\", m_position + 1);
            if (end != std::string_view::npos && m_text[end] == '"') {
                const std::string_view quoted = m_text.substr(m_position + 1, end - m_position - 1);
                m_position = end + 1;
                return quoted;
            }
        }
        const std::size_t start = m_position;
        while (m_position < m_text.size() && m_text[m_position] != ',' && !isChallengeSpace(m_text[m_position]))
            ++m_position;
        RequireAMT(m_position > start);
        return m_text.substr(start, m_position - start);
    }

    void skipSpace()
    {
        while (m_position < m_text.size() && isChallengeSpace(m_text[m_position]))
            ++m_position;
    }

    std::string_view m_text;
    std::size_t m_position = 0;
};

Parameters readChallenge(std::string_view challenge)
{
    RequireAMT(challenge.size() >= kMinChallenge && challenge.size() <= kMaxChallenge &&
               challenge.substr(0, kPrefix.size()) == kPrefix);
    return ChallengeReader(trimmed(challenge.substr(kPrefix.size()))).parameters();
}

std::string parameter(const Parameters &parameters, const std::string &name)
{
    const auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
}

// True for qop auth, false without qop; a qop that offers no auth fails.
bool usesQopAuth(const std::string &qop)
{
    if (qop.empty())
        return false;
    std::string_view left = qop;
    for (;;) {
        const std::size_t comma = std::min(left.find(','), left.size());
        if (trimmed(left.substr(0, comma)) == "auth")
            return true;
        if (comma == left.size())
            FailAMT();
        left.remove_prefix(comma + 1);
    }
}

const EVP_MD *digestOf(const std::string &algorithm)
{
    if (algorithm == "MD5")
        return EVP_md5();
    if (algorithm == "SHA-256")
        return EVP_sha256();
    FailAMT();
}

std::string hexDigest(const EVP_MD *md, std::string_view text)
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    RequireAMT(EVP_Digest(text.data(), text.size(), digest.data(), &size, md, nullptr) == 1);
    digest.resize(size);
    std::string hex = Hex(digest);
    Wipe(digest);
    return hex;
}

std::string quoted(std::string_view name, std::string_view value)
{
    return std::string(name) + "=\"" + std::string(value) + '"';
}

} // namespace

std::string DigestAuthorization(std::string_view challenge, std::string_view user, std::string_view password,
                                std::string_view method, std::string_view path, std::string_view cnonce)
{
    const Parameters parameters = readChallenge(challenge);
    std::string algorithm = UpperAscii(parameter(parameters, "algorithm"));
    if (algorithm.empty())
        algorithm = "MD5";
    const EVP_MD *md = digestOf(algorithm);
    const std::string realm = parameter(parameters, "realm");
    const std::string nonce = parameter(parameters, "nonce");
    RequireAMT(!realm.empty() && !nonce.empty());
    const bool qopAuth = usesQopAuth(parameter(parameters, "qop"));

    std::string secret = joined({user, realm, password});
    const ScopedWipe wipeSecret(secret);
    std::string ha1 = hexDigest(md, secret); // as good as the password to whoever holds it
    const ScopedWipe wipeHa1(ha1);
    const std::string ha2 = hexDigest(md, joined({method, path}));
    std::string responseInput =
        qopAuth ? joined({ha1, nonce, kNonceCount, cnonce, "auth", ha2}) : joined({ha1, nonce, ha2});
    const ScopedWipe wipeSigned(responseInput);
    const std::string response = hexDigest(md, responseInput);

    std::string header = "Digest " + quoted("username", user) + ", " + quoted("realm", realm) + ", " +
                         quoted("nonce", nonce) + ", " + quoted("uri", path) + ", " + quoted("response", response) +
                         ", algorithm=" + algorithm;
    if (qopAuth)
        header += ", qop=auth, nc=" + std::string(kNonceCount) + ", " + quoted("cnonce", cnonce);
    const std::string opaque = parameter(parameters, "opaque");
    if (!opaque.empty())
        header += ", " + quoted("opaque", opaque);
    return header;
}

} // namespace keystead
