#pragma once

#include <QString>

#include <chrono>
#include <compare>
#include <optional>

namespace brevanta {

// A UTC instant of a wake record, to the microsecond. Its text is ISO 8601 with a four-digit
// year, "T", three fraction digits (six when the time has microseconds, or was read with six)
// and "Z", so a record read and written again keeps its bytes and its digest.
class WakeTime
{
public:
    using Instant = std::chrono::sys_time<std::chrono::microseconds>;

    // The Unix epoch.
    WakeTime() = default;

    static WakeTime fromUnixMs(qint64 unixMs);
    // "YYYY-MM-DDTHH:MM:SS" with an optional fraction of one to six digits and a trailing "Z";
    // nothing for any other text or a date that does not exist.
    static std::optional<WakeTime> parse(const QString &text);

    QString text() const;
    WakeTime plus(std::chrono::seconds duration) const;
    Instant instant() const { return m_instant; }

    // Times compare by their instant alone.
    bool operator==(const WakeTime &other) const { return m_instant == other.m_instant; }
    auto operator<=>(const WakeTime &other) const { return m_instant <=> other.m_instant; }

private:
    WakeTime(Instant instant, bool sixDigits);

    Instant m_instant{};
    bool m_sixDigits = false;
};

} // namespace brevanta
