#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

namespace brevanta {

// Cuts a byte stream into lines. A line ends at a line feed, a carriage return, or a carriage
// return and line feed, also when that pair arrives split across two reads.
class LineSplitter
{
public:
    // The lines that `bytes` completes, without their endings.
    std::vector<QByteArray> feed(QByteArrayView bytes);
    // At the end of the stream: the last line when it had no ending.
    std::optional<QByteArray> finish();
    // Bytes of the line begun but not yet ended.
    qsizetype pendingSize() const { return m_partial.size(); }

private:
    QByteArray m_partial;
    // The previous read ended in a carriage return, so a leading line feed belongs to it.
    bool m_afterCarriageReturn = false;
};

} // namespace brevanta
