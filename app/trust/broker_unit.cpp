/*
 * Reads and edits the text of a systemd unit by lines, without interpreting the rest of it.
 * linesOf cuts the text into offsets and linesStartingWith picks the lines that carry a given key.
 * The two checks then compare a whole line to the character, so another spacing or quoting counts
 * as unknown. normalised uses the same offsets to change one place in a copy and leave all other
 * text as it was.
 */
#include "app/trust/broker_unit.h"

#include <QList>
#include <QStringView>

#include <algorithm>
#include <array>

namespace brevanta {

namespace {

// One line of the text: where it starts, its length without the break, and the break's length
// ("\n", "\r\n" or "\r"; 0 for a last line without one).
struct Line
{
    // Offsets count UTF-16 units and hold only for the text they were taken from, while it is
    // unchanged.
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype breakLength = 0;
};

// "a\r\nb" gives {0, 1, 2} and {3, 1, 0}. Empty text gives no lines, and a break at the very end
// adds no empty line after it.
QList<Line> linesOf(const QString &text)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        qsizetype breakLength = 0;
        if (end < text.size())
            breakLength = (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1;
        lines.append({start, end - start, breakLength});
        start = end + breakLength;
    }
    return lines;
}

// A view into `text`, which must outlive it.
QStringView lineText(const QString &text, const Line &line)
{
    return QStringView(text).mid(line.start, line.length);
}

QStringView withoutLeadingBlanks(QStringView line)
{
    qsizetype skip = 0;
    while (skip < line.size() && line[skip].isSpace())
        ++skip;
    return line.mid(skip);
}

// Leading blanks are skipped for the search but stay in the returned line. A commented
// "#ExecStart=" does not match.
QList<Line> linesStartingWith(const QString &text, QLatin1StringView key)
{
    QList<Line> found;
    for (const Line &line : linesOf(text)) {
        if (withoutLeadingBlanks(lineText(text, line)).startsWith(key))
            found.append(line);
    }
    return found;
}

const QLatin1StringView startKey("ExecStart=");
const QLatin1StringView addressFamiliesKey("RestrictAddressFamilies=");

} // namespace

std::optional<QString> BrokerUnit::installedExecutable(const QString &home, const QString &brokerDirectory) const
{
    const QList<Line> starts = linesStartingWith(m_text, startKey);
    if (starts.size() != 1)
        return std::nullopt;
    // The line keeps its leading blanks here, so an indented start line is counted above but
    // equals neither form below.
    const QStringView line = lineText(m_text, starts.first());
    for (const char *version : {"v1", "v2"}) {
        // arg fills the literal before `home` is joined to it, so a percent sign in the home path
        // stays as it is.
        const QString executable = home + QStringLiteral("/.local/lib/kelvaro-security/%1/keystead").arg(QLatin1String(version));
        if (line == QStringLiteral("ExecStart=\"%1\" --directory \"%2\"").arg(executable, brokerDirectory))
            return executable;
    }
    return std::nullopt;
}

bool BrokerUnit::addressFamiliesSupported() const
{
    static const std::array<QLatin1StringView, 3> accepted{
        QLatin1StringView("RestrictAddressFamilies=AF_UNIX"),
        QLatin1StringView("RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"),
        QLatin1StringView(fullAddressFamilies),
    };
    const QList<Line> lines = linesStartingWith(m_text, addressFamiliesKey);
    if (lines.isEmpty())
        return true;
    // Two address-family lines are refused even when both are accepted ones, as normalised
    // rewrites just the first.
    return lines.size() == 1 && std::find(accepted.begin(), accepted.end(), lineText(m_text, lines.first())) != accepted.end();
}

std::optional<QString> BrokerUnit::normalised() const
{
    const QList<Line> lines = linesOf(m_text);
    // The header must end in a break, since a new line is inserted after it; a "[Service]" that
    // ends the text does not count.
    const auto service = std::find_if(lines.begin(), lines.end(), [this](const Line &line) {
        return lineText(m_text, line) == QLatin1String("[Service]") && line.breakLength > 0;
    });
    if (service == lines.end())
        return std::nullopt;
    // The offsets come from m_text and fit this copy because a single edit is made.
    QString text = m_text;
    const QList<Line> families = linesStartingWith(m_text, addressFamiliesKey);
    if (!families.isEmpty()) {
        // The line itself, not the first look-alike text (a comment may quote it).
        text.replace(families.first().start, families.first().length, QLatin1String(fullAddressFamilies));
    } else {
        // The added line takes the header's own break. With "[Service]\r\n" at offset 0 the
        // insertion goes to 0 + 9 + 2 = 11.
        const QStringView lineBreak = QStringView(m_text).mid(service->start + service->length, service->breakLength);
        text.insert(service->start + service->length + service->breakLength,
                    QLatin1String(fullAddressFamilies) + lineBreak.toString());
    }
    return text;
}

} // namespace brevanta
