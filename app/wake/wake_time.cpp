/*
 * Reads, writes and shifts the UTC times of wake records. parse checks the fixed positions of the
 * text first, then the ranges, and builds a microsecond instant; text does the reverse. A flag
 * travels with the instant to remember whether the text had more than three fraction digits,
 * because the instant alone cannot tell .250 from .250000.
 */
#include "app/wake/wake_time.h"

#include <cstdio>

namespace brevanta {

using namespace std::chrono;

namespace {

// The number of `count` digits at `at`, or nothing when one of them is not a digit.
std::optional<int> digitsAt(const QString &text, qsizetype at, int count)
{
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (qsizetype index = at; index < at + count; ++index) {
        const QChar c = text[index];
        // Only ASCII digits pass; QChar::isDigit would also accept digits of other scripts.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// Whether the date's and the time's separators stand in their places; mid() reads nothing past a shorter text.
bool separatorsHold(const QString &text)
{
    const QStringView view(text);
    return view.mid(4, 1) == u"-" && view.mid(7, 1) == u"-" && view.mid(10, 1) == u"T" && view.mid(13, 1) == u":"
           && view.mid(16, 1) == u":";
}

// The fraction of "<fraction>Z" at `at` in microseconds, and whether it has more than three digits.
std::optional<std::pair<int, bool>> fractionAt(const QString &text, qsizetype at)
{
    // Here `at` is the closing "Z", so there is no fraction. parse has already made sure that the
    // text ends in "Z" and has at least 20 characters.
    if (at == text.size() - 1)
        return std::pair{0, false};
    if (QStringView(text).mid(at, 1) != u".")
        return std::nullopt;
    // Counts the digits between the point and the "Z". For ".25Z" at 19 the text has 23
    // characters, so 23 - 1 - 20 = 2; the digits 25 are then padded by four zeros to 250000
    // microseconds.
    const qsizetype count = text.size() - 1 - (at + 1);
    if (count < 1 || count > 6)
        return std::nullopt;
    const std::optional<int> digits = digitsAt(text, at + 1, int(count));
    if (!digits)
        return std::nullopt;
    int micros = *digits;
    for (qsizetype pad = count; pad < 6; ++pad)
        micros *= 10;
    return std::pair{micros, count > 3};
}

} // namespace

WakeTime::WakeTime(Instant instant, bool sixDigits)
    : m_instant(instant)
    , m_sixDigits(sixDigits)
{
}

WakeTime WakeTime::fromUnixMs(qint64 unixMs)
{
    return WakeTime(Instant(milliseconds(unixMs)), false);
}

std::optional<WakeTime> WakeTime::parse(const QString &text)
{
    // The shortest form is 19 characters of date and time plus the "Z".
    if (text.size() < 20 || !text.endsWith(u'Z') || !separatorsHold(text))
        return std::nullopt;
    const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const auto hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    const auto fraction = fractionAt(text, 19);
    if (!year || !month || !day || !hour || !minute || !second || !fraction)
        return std::nullopt;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                              std::chrono::day(unsigned(*day))};
    // ok() refuses dates such as 30 February. Hour 24 and a leap second written as 60 are refused
    // as well.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const Instant instant = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second)
                            + microseconds(fraction->first);
    return WakeTime(instant, fraction->second);
}

QString WakeTime::text() const
{
    // floor, unlike a truncating cast, keeps the time of day non-negative before 1970: one
    // millisecond before the epoch becomes 1969-12-31T23:59:59.999Z.
    const sys_days day = floor<days>(m_instant);
    const year_month_day date(day);
    const hh_mm_ss<microseconds> time(m_instant - day);
    const auto micros = int(time.subseconds().count());
    // Six digits are forced when three would lose something: 250000 can be written as 250, but
    // 250001 cannot.
    const bool six = m_sixDigits || micros % 1000 != 0;
    char buffer[40];
    // The "*" takes the fraction width from the argument before the value, so width and value must
    // switch together between microseconds and milliseconds.
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%0*dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()), six ? 6 : 3,
                  six ? micros : micros / 1000);
    return QString::fromLatin1(buffer);
}

WakeTime WakeTime::plus(std::chrono::seconds duration) const
{
    // Whole seconds leave the fraction unchanged, so the digit flag still suits the new time.
    return WakeTime(m_instant + duration, m_sixDigits);
}

} // namespace brevanta
