/*
 * Converts scheduled jobs between their journal JSON and a checked structure, with times held as
 * whole microseconds since the epoch. Reading collects the fields, parses the due time and then
 * tests all the rules together, so a caller gets either a complete valid job or a failure. Qt's
 * date type stops at milliseconds, so the microsecond part is split off and joined again by hand
 * in both directions.
 */
#include "app/integrations/scheduled_job.h"

#include "app/common/characters.h"
#include "app/common/failures.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace brevanta {

namespace {

const QString invalidJobText = QStringLiteral("Неверное задание расписания");

// The fraction of a second as microseconds; digits past the sixth are dropped.
qint64 fractionMicros(QString digits)
{
    // Cut to six digits, then padded on the right: "5" gives 500000, "1234567" gives 123456, and
    // an empty text gives 0.
    digits = digits.left(6);
    while (digits.size() < 6)
        digits.append(QLatin1Char('0'));
    return digits.toLongLong();
}

QString requiredText(const Json &object, std::string_view key)
{
    const auto field = jsonField<QString>(object, key);
    // Emptiness is not tested here; read() does that with the other rules.
    if (!field.present())
        throw ValidationFailure(invalidJobText);
    return field.value;
}

bool blank(const QString &text)
{
    return text.trimmed().isEmpty();
}

} // namespace

qint64 microsFromDateTime(const QDateTime &time)
{
    return time.toMSecsSinceEpoch() * 1000;
}

std::optional<qint64> readIsoMicros(const QString &text)
{
    // The whole text must match, so a date alone or trailing characters are refused. Seconds,
    // fraction and zone are optional, but a fraction needs seconds before it.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        R"((\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|z|[+-]\d{2}(?::?\d{2})?)?)")));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // A group that did not take part is an empty string and converts to 0, so "12:30" means
    // 12:30:00. Hour 24 or second 60 gives an invalid time and is refused below.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = match.captured(8);
    QDateTime moment;
    if (zone.isEmpty()) {
        moment = QDateTime(date, time, Qt::LocalTime);
    } else if (zone.compare(QLatin1String("z"), Qt::CaseInsensitive) == 0) {
        moment = QDateTime(date, time, Qt::UTC);
    } else {
        // Without the colon both offset forms are cut alike: "+05:30" becomes "+0530", 5 h and 30
        // min, so 19800 s. "-03" has no minutes and gives -10800 s.
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        const int hours = digits.mid(1, 2).toInt();
        const int minutes = digits.size() > 3 ? digits.mid(3, 2).toInt() : 0;
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        const int sign = digits.startsWith(QLatin1Char('-')) ? -1 : 1;
        moment = QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
    }
    // Also catches an offset that passed the check above but lies outside the range QTimeZone
    // supports.
    if (!moment.isValid())
        return std::nullopt;
    // The moment holds whole seconds only, so adding the fraction counts no part twice.
    return microsFromDateTime(moment) + fractionMicros(match.captured(7));
}

QString isoMicrosText(qint64 micros)
{
    // The remainder is forced into 0..999 because % keeps the sign of a negative number. For -1 it
    // is 999 and millis is -1, so the text ends in 23:59:59.999999 of the day before the epoch.
    const qint64 subMillis = ((micros % 1000) + 1000) % 1000;
    const qint64 millis = (micros - subMillis) / 1000;
    QString text = QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (subMillis != 0)
        text += QStringLiteral("%1").arg(subMillis, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

QDateTime localDateTime(qint64 micros)
{
    // Rounds down as isoMicrosText does, so times before 1970 do not move towards the epoch.
    const qint64 subMillis = ((micros % 1000) + 1000) % 1000;
    return QDateTime::fromMSecsSinceEpoch((micros - subMillis) / 1000, Qt::LocalTime);
}

ScheduledJob ScheduledJob::read(const Json &object)
{
    ScheduledJob job;
    job.id = requiredText(object, "id");
    job.title = requiredText(object, "title");
    job.prompt = requiredText(object, "prompt");
    job.projectId = requiredText(object, "project_id");
    job.threadId = requiredText(object, "thread_id");
    const QString nextAt = requiredText(object, "next_at");
    const auto interval = jsonField<std::int64_t>(object, "interval_seconds");
    const auto enabled = jsonField<bool>(object, "enabled");
    // The interval key must be there even for a job that runs once, where it holds null; leaving
    // it out is a failure.
    if (interval.presence == JsonPresence::Absent || interval.presence == JsonPresence::WrongType || !enabled.present())
        throw ValidationFailure(invalidJobText);
    const std::optional<qint64> due = readIsoMicros(nextAt);
    // Both interval limits are inclusive: 300 s (five minutes) and 31,536,000 s (365 days) pass.
    if (!due || job.id.isEmpty() || job.id.size() > 160 || blank(job.title) || unitCount(job.title) > titleLimit
        || blank(job.prompt) || unitCount(job.prompt) > promptLimit || job.projectId.isEmpty() || job.threadId.isEmpty()
        || (interval.present() && (interval.value < shortestInterval || interval.value > longestInterval)))
        throw ValidationFailure(invalidJobText);
    job.nextAt = *due;
    if (interval.present())
        job.intervalSeconds = interval.value;
    job.enabled = enabled.value;
    return job;
}

Json ScheduledJob::toJson() const
{
    // A missing interval is written as an explicit null, because read() refuses an object without
    // the key.
    return Json{{"id", id},
                {"title", title},
                {"prompt", prompt},
                {"project_id", projectId},
                {"thread_id", threadId},
                {"next_at", isoMicrosText(nextAt)},
                {"interval_seconds", intervalSeconds ? Json(*intervalSeconds) : Json()},
                {"enabled", enabled}};
}

} // namespace brevanta
