#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class QIODevice;

#include <string>

namespace brevanta {

QByteArray sha256(QByteArrayView bytes);
// SHA-256 as 64 lower-case hexadecimal digits.
QString sha256Hex(QByteArrayView bytes);
// The same over everything left to read on `device`, read in blocks so that a large file never
// sits in memory whole. A read error fails with a Failure.
QString sha256Hex(QIODevice &device);
// The digest that names device aliases, vault slots, resource folders and request hashes.
inline QString resourceHash(QByteArrayView bytes)
{
    return sha256Hex(bytes);
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);

// `count` bytes from the system's cryptographic random source.
QByteArray randomBytes(int count);
// `count` random bytes as unpadded base64url: random ids, nonces and seeds.
QString deviceRandom(int count);

// Compares in time that depends only on the lengths, for MACs, tags and secrets.
bool constantTimeEqual(QByteArrayView a, QByteArrayView b);

// Overwrites a copy of a key or secret with zeros. Only this copy is wiped: a QByteArray that
// shares its data with another is detached first, so wipe the one that was decoded.
void wipe(QByteArray &bytes);
void wipe(std::string &bytes);

// Wipes the named bytes when the scope that decoded them ends, on every path.
template <typename Bytes>
class WipeOnExit
{
public:
    explicit WipeOnExit(Bytes &bytes) : m_bytes(bytes) {}
    ~WipeOnExit() { wipe(m_bytes); }
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;

private:
    Bytes &m_bytes;
};

} // namespace brevanta
