#include "security/verified_signatures.h"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <set>

#include "security/crypto.h"
#include "security/ed25519.h"

namespace keystead {

namespace {

// Enough for the commands of a busy minute; the oldest is forgotten first.
constexpr std::size_t kRemembered = 1024;

using Digest = std::array<std::uint8_t, 32>;

class Remembered
{
public:
    bool contains(const Digest &digest)
    {
        const std::lock_guard lock(m_mutex);
        return m_known.contains(digest);
    }

    void add(const Digest &digest)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_known.insert(digest).second)
            return;
        m_order.push_back(digest);
        if (m_order.size() > kRemembered) {
            m_known.erase(m_order.front());
            m_order.pop_front();
        }
    }

    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_known.clear();
        m_order.clear();
    }

private:
    std::mutex m_mutex;
    std::set<Digest> m_known;
    std::deque<Digest> m_order;
};

Remembered &remembered()
{
    static Remembered instance;
    return instance;
}

void appendSized(Bytes &out, ByteView part)
{
    const std::uint64_t size = part.size();
    for (int shift = 0; shift < 64; shift += 8)
        out.push_back(static_cast<std::uint8_t>(size >> shift));
    out.insert(out.end(), part.begin(), part.end());
}

// Each part carries its length, so that no two triples share the hashed bytes.
Digest tripleDigest(ByteView publicKey, ByteView message, ByteView signature)
{
    Bytes triple;
    triple.reserve(24 + publicKey.size() + message.size() + signature.size());
    appendSized(triple, publicKey);
    appendSized(triple, message);
    appendSized(triple, signature);
    const Bytes hash = Sha256(triple);
    Digest digest{};
    std::copy_n(hash.begin(), digest.size(), digest.begin());
    return digest;
}

} // namespace

bool VerifyRemembered(ByteView publicKey, ByteView message, ByteView signature)
{
    const Digest digest = tripleDigest(publicKey, message, signature);
    if (remembered().contains(digest))
        return true;
    if (!Ed25519Verify(publicKey, message, signature))
        return false;
    remembered().add(digest);
    return true;
}

void ForgetVerifiedSignatures()
{
    remembered().clear();
}

} // namespace keystead
