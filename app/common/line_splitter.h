#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <limits>
#include <optional>
#include <vector>

namespace brevanta {

// Cuts a byte stream into lines. A line ends at a line feed, a carriage return, or a carriage
// return and line feed, also when that pair arrives split across two reads.
class LineSplitter
{
public:
    // A line longer than `longest` bytes is not kept: its bytes are dropped as they arrive and it
    // comes out empty, as a blank line that no reader takes for a message.
    explicit LineSplitter(qsizetype longest = std::numeric_limits<qsizetype>::max());

    // The lines that `bytes` completes, without their endings.
    std::vector<QByteArray> feed(QByteArrayView bytes);
    // At the end of the stream: the last line when it had no ending.
    std::optional<QByteArray> finish();
    // Bytes of the line begun but not yet ended.
    qsizetype pendingSize() const { return m_partial.size(); }

private:
    // Adds `piece` to the line begun, unless that makes it too long.
    void keep(QByteArrayView piece);
    QByteArray takeLine();

    qsizetype m_longest;
    QByteArray m_partial;
    // The line begun went past the longest; what is left of it is dropped.
    bool m_overlong = false;
    // The previous read ended in a carriage return, so a leading line feed belongs to it.
    bool m_afterCarriageReturn = false;
};

} // namespace brevanta
