/*
 * Judges relay times against the device clock: one check refuses a login challenge outside its
 * time window, the other tells when access is due for renewal.
 */
#include "app/network/auth_clock.h"

#include "app/common/failures.h"
#include "app/common/outside_numbers.h"

namespace brevanta {

namespace {

bool withinExactRange(std::int64_t value)
{
    return value > 0 && value <= largestExactInteger;
}

} // namespace

void validateAuthChallengeTime(const Json &context, qint64 nowMs)
{
    const auto issued = jsonField<std::int64_t>(context, "issued");
    const auto expires = jsonField<std::int64_t>(context, "expires");
    const qint64 now = nowMs / 1000;
    // The range tests run before the subtraction, so it cannot overflow. A challenge may last 60 s
    // at most.
    const bool wellFormed = issued.present() && expires.present() && withinExactRange(issued.value)
                            && withinExactRange(expires.value) && issued.value < expires.value
                            && expires.value - issued.value <= 60 && withinExactRange(now);
    if (!wellFormed)
        throw ValidationFailure(QStringLiteral("Неверный срок защищённой проверки входа"));
    // With now at 1000, issued 1120 passes and 1121 fails.
    if (issued.value > now + authClockSkewSeconds)
        throw ValidationFailure(QStringLiteral("Часы устройства отстают больше чем на две минуты. Включите автоматические "
                                               "дату и время в настройках устройства."));
    // With now at 1000, expires 881 passes and 880 fails.
    if (expires.value <= now - authClockSkewSeconds)
        throw ValidationFailure(QStringLiteral("Проверка входа устарела или часы устройства спешат. Повторите подключение "
                                               "и проверьте автоматические дату и время."));
}

bool shouldRefreshAuthAccess(std::optional<double> accessExpires, qint64 nowMs)
{
    // Access ending at 1000 is due from 790 on; an unknown end is due at once.
    return accessExpires.value_or(0) <= double(nowMs) / 1000 + authRenewalLeadSeconds;
}

} // namespace brevanta
