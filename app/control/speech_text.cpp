#include "app/control/speech_text.h"

#include "app/common/characters.h"

#include <QStringView>


namespace brevanta {

namespace {

const QChar space(QLatin1Char(' '));

// The first `mark` at or after a position, for positions that never go back: each search starts
// where the last one found nothing nearer, so a text full of unclosed brackets is read once.
class NextMark
{
public:
    NextMark(const QString &text, QChar mark)
        : m_text(text)
        , m_mark(mark)
    {
    }

    // The index of the first `mark` at or after `from`, or the text's length.
    qsizetype from(qsizetype from)
    {
        if (m_found < from) {
            const qsizetype found = m_text.indexOf(m_mark, from);
            m_found = found < 0 ? m_text.size() : found;
        }
        return m_found;
    }

private:
    const QString &m_text;
    QChar m_mark;
    qsizetype m_found = -1;
};

// Every "```" up to the next "```", the shortest span, becomes a space.
QString withoutCodeFences(const QString &text)
{
    const QLatin1String fence("```");
    QString result;
    result.reserve(text.size());
    qsizetype from = 0;
    while (true) {
        const qsizetype open = text.indexOf(fence, from);
        const qsizetype close = open < 0 ? -1 : text.indexOf(fence, open + fence.size());
        if (close < 0)
            break;
        result.append(QStringView(text).sliced(from, open - from)).append(space);
        from = close + fence.size();
    }
    result.append(QStringView(text).sliced(from));
    return result;
}

// Markdown images become a space, and markdown links their label: "![alt](target)" and
// "[label](target)", where alt and target hold no closing mark and a label is not empty.
QString withoutImagesAndLinkTargets(const QString &text, bool images)
{
    NextMark nextBracket(text, QLatin1Char(']'));
    NextMark nextParenthesis(text, QLatin1Char(')'));
    const qsizetype size = text.size();
    QString result;
    result.reserve(size);
    qsizetype copied = 0;
    qsizetype open = text.indexOf(QLatin1Char('['));
    while (open >= 0) {
        const qsizetype start = images ? open - 1 : open;
        const bool starts = !images || (open > 0 && text[open - 1] == QLatin1Char('!'));
        const qsizetype close = nextBracket.from(open + 1);
        const bool labelled = images || close > open + 1;
        const bool targeted = close + 1 < size && text[close + 1] == QLatin1Char('(') && nextParenthesis.from(close + 2) < size;
        if (!starts || start < copied || !labelled || !targeted) {
            open = text.indexOf(QLatin1Char('['), open + 1);
            continue;
        }
        result.append(QStringView(text).sliced(copied, start - copied));
        if (images)
            result.append(space);
        else
            result.append(QStringView(text).sliced(open + 1, close - open - 1));
        copied = nextParenthesis.from(close + 2) + 1;
        open = text.indexOf(QLatin1Char('['), copied);
    }
    result.append(QStringView(text).sliced(copied));
    return result;
}

// Every address beginning "http://" or "https://" up to the next white space becomes a space.
QString withoutAddresses(const QString &text)
{
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    qsizetype found = text.indexOf(QLatin1String("http"));
    while (found >= 0) {
        const QStringView rest = QStringView(text).sliced(found);
        if (!rest.startsWith(QLatin1String("http://")) && !rest.startsWith(QLatin1String("https://"))) {
            found = text.indexOf(QLatin1String("http"), found + 1);
            continue;
        }
        result.append(QStringView(text).sliced(copied, found - copied)).append(space);
        copied = found;
        while (copied < text.size() && !text[copied].isSpace())
            ++copied;
        found = text.indexOf(QLatin1String("http"), copied);
    }
    result.append(QStringView(text).sliced(copied));
    return result;
}

// Every "<" followed by at least one character other than ">" and then ">" becomes a space.
QString withoutTags(const QString &text)
{
    NextMark nextClose(text, QLatin1Char('>'));
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    qsizetype open = text.indexOf(QLatin1Char('<'));
    while (open >= 0) {
        const qsizetype close = nextClose.from(open + 1);
        if (close == text.size())
            break;
        if (close == open + 1) {
            open = text.indexOf(QLatin1Char('<'), open + 1);
            continue;
        }
        result.append(QStringView(text).sliced(copied, open - copied)).append(space);
        copied = close + 1;
        open = text.indexOf(QLatin1Char('<'), copied);
    }
    result.append(QStringView(text).sliced(copied));
    return result;
}

bool unspoken(QChar character)
{
    static const QString marks = QStringLiteral("`*_#>|");
    const char16_t unit = character.unicode();
    const bool control = unit <= 0x08 || unit == 0x0B || unit == 0x0C || (unit >= 0x0E && unit <= 0x1F) || unit == 0x7F;
    return control || marks.contains(character);
}

// Markdown marks and control characters become spaces, every run of white space one space, and
// the ends are trimmed.
QString withSimpleSpacing(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool pendingSpace = false;
    for (const QChar character : text) {
        if (unspoken(character) || character.isSpace()) {
            pendingSpace = !result.isEmpty();
            continue;
        }
        if (pendingSpace)
            result.append(space);
        pendingSpace = false;
        result.append(character);
    }
    return result;
}

} // namespace

QString speechText(const QString &text)
{
    QString cleaned = withoutCodeFences(text);
    cleaned = withoutImagesAndLinkTargets(cleaned, true);
    cleaned = withoutImagesAndLinkTargets(cleaned, false);
    cleaned = withoutAddresses(cleaned);
    cleaned = withoutTags(cleaned);
    cleaned = withSimpleSpacing(cleaned);
    if (cleaned.size() > speechTextLimit)
        cleaned = leftUnits(cleaned, speechTextLimit) + QStringLiteral(". Длинный ответ сокращён для озвучивания.");
    return cleaned;
}

} // namespace brevanta
