#include "app/common/line_splitter.h"

#include <utility>

namespace brevanta {

namespace {

qsizetype nextLineEnd(QByteArrayView bytes, qsizetype from)
{
    for (qsizetype at = from; at < bytes.size(); ++at) {
        if (bytes[at] == '\n' || bytes[at] == '\r')
            return at;
    }
    return -1;
}

} // namespace

std::vector<QByteArray> LineSplitter::feed(QByteArrayView bytes)
{
    std::vector<QByteArray> lines;
    qsizetype from = 0;
    if (m_afterCarriageReturn && !bytes.isEmpty() && bytes.front() == '\n')
        from = 1;
    for (;;) {
        const qsizetype end = nextLineEnd(bytes, from);
        if (end < 0) {
            m_partial.append(bytes.sliced(from));
            break;
        }
        m_partial.append(bytes.sliced(from, end - from));
        lines.push_back(std::exchange(m_partial, QByteArray()));
        from = end + 1;
        if (bytes[end] == '\r' && from < bytes.size() && bytes[from] == '\n')
            ++from;
    }
    if (!bytes.isEmpty())
        m_afterCarriageReturn = bytes.back() == '\r';
    return lines;
}

std::optional<QByteArray> LineSplitter::finish()
{
    m_afterCarriageReturn = false;
    if (m_partial.isEmpty())
        return std::nullopt;
    return std::exchange(m_partial, QByteArray());
}

} // namespace brevanta
