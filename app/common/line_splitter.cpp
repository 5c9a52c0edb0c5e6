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

LineSplitter::LineSplitter(qsizetype longest)
    : m_longest(longest)
{
}

std::vector<QByteArray> LineSplitter::feed(QByteArrayView bytes)
{
    std::vector<QByteArray> lines;
    qsizetype from = 0;
    if (m_afterCarriageReturn && !bytes.isEmpty() && bytes.front() == '\n')
        from = 1;
    for (;;) {
        const qsizetype end = nextLineEnd(bytes, from);
        if (end < 0) {
            keep(bytes.sliced(from));
            break;
        }
        keep(bytes.sliced(from, end - from));
        lines.push_back(takeLine());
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
    if (m_partial.isEmpty() && !m_overlong)
        return std::nullopt;
    return takeLine();
}

void LineSplitter::keep(QByteArrayView piece)
{
    if (m_overlong)
        return;
    if (piece.size() > m_longest - m_partial.size()) {
        m_overlong = true;
        m_partial = QByteArray();
        return;
    }
    m_partial.append(piece);
}

QByteArray LineSplitter::takeLine()
{
    m_overlong = false;
    return std::exchange(m_partial, QByteArray());
}

} // namespace brevanta
