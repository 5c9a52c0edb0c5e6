/*
 * Turns values of a usage report into the Russian texts the page shows, from single numbers, money
 * and dates up to a whole table row. Each function takes a JSON pointer that may be null, tries to
 * read the type it needs and falls back to a dash or a fixed phrase, so callers pass lookups on
 * without checking them. usageTableRow combines the single-value functions into cells, whose order
 * has to match usageTableHeadings. Nothing is stored between calls apart from constant texts.
 */
#include "app/studio/usage_page/usage_page_format.h"

#include "app/common/json_members.h"
#include "app/common/outside_numbers.h"
#include "app/common/russian_plural.h"

#include <QDateTime>

#include <cmath>

namespace brevanta {

namespace {

// Also compared against in usageCountText to recognise an unreadable number, so both places have
// to use this one constant.
const QString none = QStringLiteral("—");

// The value when it is a text, else nothing.
std::optional<QString> textOf(const Json *value)
{
    return value ? jsonAs<QString>(*value) : std::nullopt;
}

} // namespace

QString usageNumberText(const Json *value)
{
    const std::optional<double> number = value ? jsonAs<double>(*value) : std::nullopt;
    if (!number || !std::isfinite(*number))
        return none;
    // The integer read comes before any rounding, so a whole number too large for a double to hold
    // exactly keeps all its digits.
    if (const std::optional<std::int64_t> whole = jsonAs<std::int64_t>(*value))
        return QString::number(*whole);
    if (*number == std::round(*number)) {
        // Whole decimals within the exact range of a double are written as integers.
        if (const std::optional<std::int64_t> exact = roundedWithin(*number, -largestExactInteger, largestExactInteger))
            return QString::number(*exact);
        // A whole value beyond the exact range, such as 1e20, is printed straight from the double,
        // without decimals.
        return QString::number(*number, 'f', 0);
    }
    // A fraction keeps its decimal even when it rounds to a whole: 1.96 is not equal to its
    // rounding, so it is written 2.0.
    return QString::number(*number, 'f', 1);
}

QString usageNumberText(const Json &object, std::string_view key)
{
    return usageNumberText(jsonMember(object, key));
}

QString usageCountText(const Json &object, std::string_view key, const QString &one, const QString &few,
                       const QString &many)
{
    // The noun follows the text as shown, not the raw value: 2.0 is written 2 and counted as a
    // whole, while 1.5 and the dash fail the integer parse below and reach the last line.
    const QString number = usageNumberText(object, key);
    bool whole = false;
    const qint64 count = number.toLongLong(&whole);
    if (whole)
        return countedNoun(count, one, few, many);
    return number + QLatin1Char(' ') + (number == none ? many : few);
}

QString usageMoneyText(const Json *value)
{
    const std::optional<double> number = value ? jsonAs<double>(*value) : std::nullopt;
    if (!number || !std::isfinite(*number))
        return none;
    // The fixed six decimals keep small sums visible: 0.0123 reads USD 0.012300.
    return QStringLiteral("USD ") + QString::number(*number, 'f', 6);
}

QString usageDateText(qint64 unixMs)
{
    return QDateTime::fromMSecsSinceEpoch(unixMs, Qt::LocalTime).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString usageStartedText(const Json *startedAt)
{
    const std::optional<double> seconds = startedAt ? jsonAs<double>(*startedAt) : std::nullopt;
    // Beyond the dates a local time can show, the value is as unreadable as a text.
    const std::optional<qint64> unixMs = seconds ? calendarMilliseconds(*seconds) : std::nullopt;
    return unixMs ? usageDateText(*unixMs) : none;
}

// The checks run from least to most known: no object, a changed account, an unconfirmed one, and
// only an observed one is named. The apiKey kind matters only inside the unconfirmed case.
QString usageAccountText(const Json *account)
{
    if (!account || !account->is_object())
        return QStringLiteral("Не зафиксирован");
    const QString state = jsonMemberText(*account, "state");
    if (state == QLatin1String("mixed"))
        return QStringLiteral("Аккаунт менялся / не подтверждён");
    if (state != QLatin1String("observed")) {
        if (jsonMemberText(*account, "kind") == QLatin1String("apiKey"))
            return QStringLiteral("API: аккаунт не передан");
        return QStringLiteral("Не определён");
    }
    // Only the first six characters of the id are shown, or the whole id when it is shorter.
    return jsonMemberText(*account, "label") + QStringLiteral(" · ") + jsonMemberText(*account, "id").left(6);
}

QString usageQualityText(const Json *quality)
{
    const QString value = textOf(quality).value_or(QString());
    if (value == QLatin1String("reported"))
        return QStringLiteral("полный");
    if (value == QLatin1String("partial"))
        return QStringLiteral("частичный");
    return QStringLiteral("нет данных");
}

// Unlike usageQualityText, which has a phrase for every other value, a code absent from the table
// gives the dash. The code "unknown" is listed and has its own words.
QString usageStatusText(const Json *status)
{
    static const std::pair<const char *, const char *> texts[] = {
        {"running", "в работе"},   {"completed", "завершено"},     {"failed", "ошибка"},
        {"interrupted", "отменено"}, {"unknown", "не подтверждено"},
    };
    const QString value = textOf(status).value_or(QString());
    for (const auto &[code, text] : texts) {
        if (value == QLatin1String(code))
            return QString::fromUtf8(text);
    }
    return none;
}

QString usageCoverageText(const Json *state)
{
    const QString value = textOf(state).value_or(QString());
    if (value == QLatin1String("has_records"))
        return QStringLiteral("Есть записи");
    if (value == QLatin1String("no_records_in_period"))
        return QStringLiteral("Нет записей за период");
    return QStringLiteral("Счётчики ещё не поступали");
}

QString usageOperationText(const Json *operation)
{
    // An empty optional never equals a text, so a missing operation is shown as household, like
    // any code other than "coding".
    return textOf(operation) == QStringLiteral("coding") ? QStringLiteral("кодинг") : QStringLiteral("бытовуха");
}

QString usageModelText(const Json *model)
{
    const QString value = textOf(model).value_or(QString());
    // An empty model name counts as missing.
    return value.isEmpty() ? QStringLiteral("неизвестна") : value;
}

const UsageTableRow &usageTableHeadings()
{
    // Column order is shared with usageTableRow by position alone; a column added or moved here
    // must be changed there and in usageTableColumns too.
    static const UsageTableRow headings = {
        QStringLiteral("Дата и время"), QStringLiteral("Пользователь Kelvaro"), QStringLiteral("Аккаунт Codex"),
        QStringLiteral("Операция"),     QStringLiteral("Модель"),               QStringLiteral("Вход"),
        QStringLiteral("Из кэша"),      QStringLiteral("Запись кэша"),          QStringLiteral("Выход"),
        QStringLiteral("В т.ч. рассуждения"), QStringLiteral("Всего"),          QStringLiteral("Оценка API"),
        QStringLiteral("Учёт"),         QStringLiteral("Результат"),
    };
    return headings;
}

UsageTableRow usageTableRow(const Json &item)
{
    const Json *counts = jsonMember(item, "counts");
    // Without a counts object each of the six token cells shows the dash, never a zero, so absent
    // accounting is not mistaken for no usage.
    const auto counter = [counts](std::string_view key) {
        return counts && counts->is_object() ? usageNumberText(*counts, key) : none;
    };
    return {
        usageStartedText(jsonMember(item, "started_at")),
        textOf(jsonMember(item, "username")).value_or(none),
        usageAccountText(jsonMember(item, "ai_account")),
        usageOperationText(jsonMember(item, "operation")),
        usageModelText(jsonMember(item, "model")),
        counter("input_tokens"),
        counter("cached_input_tokens"),
        counter("cache_write_input_tokens"),
        counter("output_tokens"),
        counter("reasoning_output_tokens"),
        counter("total_tokens"),
        usageMoneyText(jsonMember(item, "api_equivalent_usd")),
        usageQualityText(jsonMember(item, "quality")),
        usageStatusText(jsonMember(item, "status")),
    };
}

} // namespace brevanta
