#include "app/control/speech_text.h"

#include <QStringView>

#include <vector>

namespace brevanta {

namespace {

const QChar space(QLatin1Char(' '));

// For every position, the index of the first `mark` at or after it (or the length): one pass, so
// that a text full of unclosed brackets is still read in linear time.
std::vector<qsizetype> nextIndexOf(const QString &text, QChar mark)
{
    std::vector<qsizetype> next(text.size() + 1, text.size());
    for (qsizetype index = text.size() - 1; index >= 0; --index)
        next[index] = text[index] == mark ? index : next[index + 1];
    return next;
}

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
    const std::vector<qsizetype> nextBracket = nextIndexOf(text, QLatin1Char(']'));
    const std::vector<qsizetype> nextParenthesis = nextIndexOf(text, QLatin1Char(')'));
    const qsizetype size = text.size();
    QString result;
    result.reserve(size);
    qsizetype index = 0;
    while (index < size) {
        const qsizetype open = images ? index + 1 : index;
        const bool starts = open < size && text[open] == QLatin1Char('[') && (!images || text[index] == QLatin1Char('!'));
        const qsizetype close = starts ? nextBracket[open + 1] : size;
        const bool labelled = images || close > open + 1;
        const bool targeted = close + 1 < size && text[close + 1] == QLatin1Char('(') && nextParenthesis[close + 2] < size;
        if (!starts || !labelled || !targeted) {
            result.append(text[index++]);
            continue;
        }
        if (images)
            result.append(space);
        else
            result.append(QStringView(text).sliced(open + 1, close - open - 1));
        index = nextParenthesis[close + 2] + 1;
    }
    return result;
}

bool startsAddress(QStringView rest)
{
    return rest.startsWith(QLatin1String("http://")) || rest.startsWith(QLatin1String("https://"));
}

// Every address beginning "http://" or "https://" up to the next white space becomes a space.
QString withoutAddresses(const QString &text)
{
    QString result;
    result.reserve(text.size());
    qsizetype index = 0;
    while (index < text.size()) {
        if (!startsAddress(QStringView(text).sliced(index))) {
            result.append(text[index++]);
            continue;
        }
        while (index < text.size() && !text[index].isSpace())
            ++index;
        result.append(space);
    }
    return result;
}

// Every "<" followed by at least one character other than ">" and then ">" becomes a space.
QString withoutTags(const QString &text)
{
    const std::vector<qsizetype> nextClose = nextIndexOf(text, QLatin1Char('>'));
    QString result;
    result.reserve(text.size());
    qsizetype index = 0;
    while (index < text.size()) {
        const qsizetype close = text[index] == QLatin1Char('<') ? nextClose[index + 1] : text.size();
        if (close == text.size() || close == index + 1) {
            result.append(text[index++]);
            continue;
        }
        result.append(space);
        index = close + 1;
    }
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
        cleaned = cleaned.first(speechTextLimit) + QStringLiteral(". Длинный ответ сокращён для озвучивания.");
    return cleaned;
}

} // namespace brevanta
