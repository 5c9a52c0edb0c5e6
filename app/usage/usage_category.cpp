#include "app/usage/usage_category.h"

#include <QRegularExpression>

namespace brevanta {

namespace {

// The patterns follow ECMAScript without the Unicode flag, matched with PCRE's default options:
// without Unicode properties `\b` and `\w` stay ASCII, as ECMAScript has them.
const QRegularExpression &codingPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "(сдела|созда|добав|доработ|улучш|исправ|пофикс|передела|разработ|обнов|измен|почин|реализ|внедр|верн).{0,100}"
        "(приложен|программ|сайт|сервис|утилит|интерфейс|кнопк|панел|виджет|функцион|функци|баг|ошибк|код|модул|релиз|сборк)"
        "|кодинг|программирован|рефактор|пофикс|(?:исправ|почин).{0,50}(микрофон|доступ|связь)"
        "|\\b(api|flutter|javascript|typescript|python|sql|docker|git|debug|frontend|backend)\\b"));
    return pattern;
}

const QRegularExpression &householdPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "(подготов|напиш|состав|оформ|перевед|перевод|найд|рассчит|покаж|подбер|закаж|купи).{0,80}"
        "(договор|документ|письм|рецепт|покуп|поездк|бюджет|накладн|счёт|invoice|расписан)|бытовуха"));
    return pattern;
}

// ECMAScript's `\s` written out: PCRE's own misses the no-break space, and its Unicode mode
// differs in U+0085 and U+FEFF.
const QRegularExpression &ecmaWhiteSpace()
{
    static const QRegularExpression pattern(QStringLiteral(
        "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]+"));
    return pattern;
}

const QRegularExpression &sourceFile()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[\\s\\S]*\\.(dart|py|js|ts|tsx|jsx|html|css|go|rs|cpp|cs)")));
    return pattern;
}

// The text as ECMAScript's matcher sees it: lower-cased, white space collapsed, and every
// surrogate code unit one U+FFFD, since ECMAScript counts `.` in code units and Qt finds nothing
// in a text with a lone surrogate.
QString matchableText(const QString &text)
{
    QString result = text.toLower();
    result.replace(ecmaWhiteSpace(), QStringLiteral(" "));
    for (QChar &unit : result) {
        if (unit.isSurrogate())
            unit = QChar::ReplacementCharacter;
    }
    return result;
}

// ASCII letters lower-cased only: ECMAScript's case-insensitive match keeps non-ASCII letters
// apart from ASCII ones ("ſ" is no "s").
QString asciiLower(QString text)
{
    for (QChar &unit : text) {
        if (unit >= QLatin1Char('A') && unit <= QLatin1Char('Z'))
            unit = QChar(unit.unicode() + ('a' - 'A'));
    }
    return text;
}

} // namespace

std::optional<QString> usageCategorySignal(const QString &text)
{
    const QString matchable = matchableText(text);
    if (codingPattern().match(matchable).hasMatch())
        return QStringLiteral("coding");
    if (householdPattern().match(matchable).hasMatch())
        return QStringLiteral("household");
    return std::nullopt;
}

QString usageConversationOperation(const std::vector<QString> &texts, const QStringList &files)
{
    std::optional<QString> latest;
    for (const QString &text : texts) {
        if (std::optional<QString> signal = usageCategorySignal(text))
            latest = std::move(signal);
    }
    return latest ? *latest : usageOperation(files);
}

QString usageOperation(const QStringList &files)
{
    for (const QString &file : files) {
        if (sourceFile().match(asciiLower(file)).hasMatch())
            return QStringLiteral("coding");
    }
    return QStringLiteral("household");
}

} // namespace brevanta
