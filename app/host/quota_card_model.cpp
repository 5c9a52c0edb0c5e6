#include "app/host/quota_card_model.h"

#include "app/common/outside_numbers.h"
#include "app/host/quota_limits.h"

#include <QDateTime>

#include <utility>

namespace brevanta {

namespace {

// Reads older than this many whole minutes are marked stale.
constexpr qint64 freshMinutes = 2;

QString localTimeText(qint64 unixMs)
{
    return QDateTime::fromMSecsSinceEpoch(unixMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// A window as read, published by another computer too: the range rule a computer applies to its
// agent's windows holds here, so nothing out of range is shown or converted.
std::optional<QuotaCardModel::Window> windowOf(const Json &read)
{
    const Json window = rateLimitWindow(read);
    const std::optional<QString> share = remainingPercent(window);
    if (!window.is_object() || !share)
        return std::nullopt;
    QuotaCardModel::Window shown;
    shown.line = quotaWindow(window.value("windowDurationMins", Json())) + QStringLiteral(": осталось ") + *share;
    shown.remaining = (100 - window.at("usedPercent").get<double>()) / 100;
    const Json *resetsAt = jsonMember(window, "resetsAt");
    if (const std::optional<qint64> unixMs = resetsAt ? calendarMilliseconds(resetsAt->get<double>()) : std::nullopt)
        shown.resets = QStringLiteral("Обновление: ") + localTimeText(*unixMs);
    return shown;
}

} // namespace

QuotaCardModel::QuotaCardModel(Json quota, std::function<void()> refresh, Clock &clock)
    : m_quota(std::move(quota))
    , m_refresh(std::move(refresh))
    , m_clock(clock)
{
}

QList<QuotaCardModel::Bucket> QuotaCardModel::buckets() const
{
    QList<Bucket> shown;
    for (const Json &bucket : jsonField<JsonArray>(m_quota, "buckets").value) {
        Bucket entry{jsonField<QString>(bucket, "name").value, {}, std::nullopt};
        for (const char *key : {"primary", "secondary"}) {
            if (const Json *window = jsonMember(bucket, key)) {
                if (std::optional<Window> made = windowOf(*window))
                    entry.windows.append(*made);
            }
        }
        if (entry.windows.isEmpty())
            entry.missing = QStringLiteral("Остаток для этого лимита не сообщён");
        shown.append(entry);
    }
    return shown;
}

std::optional<QString> QuotaCardModel::emptyText() const
{
    if (!jsonField<JsonArray>(m_quota, "buckets").value.empty())
        return std::nullopt;
    return QStringLiteral("Лимиты пока недоступны. Подключите Codex на компьютере.");
}

std::optional<QString> QuotaCardModel::errorText() const
{
    const auto error = jsonField<QString>(m_quota, "error");
    return error.present() ? std::optional(error.value) : std::nullopt;
}

std::optional<QString> QuotaCardModel::checkedText() const
{
    const QDateTime checked = QDateTime::fromString(jsonField<QString>(m_quota, "checked_at").value, Qt::ISODateWithMs);
    if (!checked.isValid())
        return std::nullopt;
    const qint64 checkedMs = checked.toMSecsSinceEpoch();
    const bool stale = (m_clock.wallMs() - checkedMs) / 60'000 > freshMinutes;
    return QString(stale ? QStringLiteral("Данные устарели. ") : QString()) + QStringLiteral("Проверено: ")
           + localTimeText(checkedMs);
}

void QuotaCardModel::refresh()
{
    if (m_refresh)
        m_refresh();
}

} // namespace brevanta
