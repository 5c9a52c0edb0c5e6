#include "security/broker/connection.h"

#include <algorithm>
#include <stdexcept>

#include "security/broker/unix_socket.h"

namespace keystead {

Connection::Connection(posix::FileHandle socket, Deadline deadline)
    : m_socket(std::move(socket)), m_deadline(deadline)
{
}

void Connection::read(Wire &out)
{
    for (;;) {
        if (std::optional<std::string> line = m_buffer.takeLine()) {
            out = DecodeRequest(*line);
            return;
        }
        if (m_buffer.room() == 0)
            throw std::runtime_error("request line too long");
        char chunk[4096]; // a page: a fresh connection thread touches no more of its stack
        const std::size_t got = unix_socket::ReceiveSome(
            m_socket.fd(), std::span<char>(chunk, std::min(sizeof chunk, m_buffer.room())), m_deadline);
        if (got == 0)
            throw std::runtime_error("connection ended inside a line");
        m_buffer.append({chunk, got});
    }
}

void Connection::send(const Reply &reply)
{
    unix_socket::SendAll(m_socket.fd(), reply.line(), m_deadline);
}

} // namespace keystead
