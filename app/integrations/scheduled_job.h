#pragma once

#include "app/common/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace brevanta {

// Times of the scheduled jobs are kept in microseconds since the Unix epoch, UTC: the journal
// stores them to the microsecond and the lateness limit is exact to it.
qint64 microsFromDateTime(const QDateTime &time);
// ISO-8601 date and time: with "Z", with an offset, or without a zone for local time.
std::optional<qint64> readIsoMicros(const QString &text);
// UTC ISO-8601 text with milliseconds, and three more digits only when the microseconds are not zero.
QString isoMicrosText(qint64 micros);
// A time for display: the machine's local time, to the millisecond.
QDateTime localDateTime(qint64 micros);

// One scheduled job as the journal keeps it.
struct ScheduledJob
{
    QString id;
    QString title;
    QString prompt;
    QString projectId;
    QString threadId;
    // When the job next comes due, microseconds UTC.
    qint64 nextAt = 0;
    // Null for a job that runs once.
    std::optional<qint64> intervalSeconds;
    bool enabled = true;

    static constexpr qint64 shortestInterval = 300;
    static constexpr qint64 longestInterval = 31'536'000;
    static constexpr int titleLimit = 120;
    static constexpr int promptLimit = 4000;

    // A job from its journal object; a missing key or a wrong type fails, as does a value that
    // breaks a rule ("Неверное задание расписания").
    static ScheduledJob read(const Json &object);
    Json toJson() const;
};

} // namespace brevanta
