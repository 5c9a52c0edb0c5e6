/*
 * Turns one device record into the texts, the icon and the list membership shown for it, reading
 * nothing but the record and, for presence, the time passed in. The functions hold no state and
 * can be called in any order. They share the access_state text and the revoked flag, so a change
 * to how one function ranks those two has to be matched in the others.
 */
#include "app/trust/device_records.h"

#include "app/common/json_members.h"
#include "app/common/outside_numbers.h"

#include <QDateTime>
#include <QTextBoundaryFinder>

#include <cmath>

namespace brevanta {

namespace {

QString accessState(const Json &record)
{
    return jsonMemberText(record, "access_state");
}

// The first `count` grapheme clusters of `text`.
QString leadingCharacters(const QString &text, int count)
{
    // Cutting at grapheme boundaries keeps a letter together with its combining marks. A text of 2
    // clusters with a count of 12 stops at kept = 2 and is returned whole, because the finder has
    // no usable position once it runs out.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int kept = 0;
    while (kept < count && finder.toNextBoundary() >= 0)
        ++kept;
    return kept < count ? text : text.left(finder.position());
}

} // namespace

QString deviceCode(const Json &record)
{
    if (const std::optional<QString> shown = jsonMemberAs<QString>(record, "display_id"))
        return *shown;
    // The prefix has to go before the dashes, since it contains one, and before upper-casing,
    // since the match is case-sensitive: "install-ab12-cd34-ef56-7890" gives "AB12CD34EF56".
    QString id = jsonMemberText(record, "id");
    if (id.startsWith(QLatin1String("install-")))
        id.remove(0, 8);
    id.remove(QLatin1Char('-'));
    return leadingCharacters(id.toUpper(), 12);
}

QString devicePlatform(const Json &record)
{
    const QString platform = jsonMemberText(record, "platform");
    if (platform == QLatin1String("android"))
        return QStringLiteral("Android");
    if (platform == QLatin1String("linux"))
        return QStringLiteral("Linux");
    if (platform == QLatin1String("windows"))
        return QStringLiteral("Windows");
    if (platform == QLatin1String("macos"))
        return QStringLiteral("macOS");
    if (platform == QLatin1String("ios"))
        return QStringLiteral("iOS");
    return QStringLiteral("Платформа не указана");
}

QString devicePresence(const Json &record, qint64 nowMs)
{
    // The order ranks the states: blocked and forgotten win over a revoked flag, and all of them
    // win over online, so a blocked device that is still connected reads as blocked.
    const QString state = accessState(record);
    if (state == QLatin1String("blocked"))
        return QStringLiteral("Заблокировано");
    if (state == QLatin1String("forgotten"))
        return QStringLiteral("Забыто");
    if (jsonMemberTrue(record, "revoked") || state == QLatin1String("signed_out"))
        return QStringLiteral("Вход отключён");
    if (jsonMemberTrue(record, "online")) {
        return jsonMemberText(record, "presence_source") == QLatin1String("recent_contact") ? QStringLiteral("Недавно на связи")
                                                                                             : QStringLiteral("Онлайн");
    }
    const std::optional<double> seen = jsonMemberAs<double>(record, "last_seen");
    if (!seen || !std::isfinite(*seen) || *seen <= 0)
        return QStringLiteral("Не в сети · время неизвестно");
    // A contact past the calendar's last year is in the future too.
    const std::optional<qint64> moment = calendarMilliseconds(*seen);
    if (!moment)
        return QStringLiteral("Было на связи только что");
    const qint64 momentMs = *moment;
    // Divisions truncate: an age of 59 min 59 s gives 59 minutes and 0 hours, while exactly 60
    // minutes gives 1 hour and switches to the date. The sign is tested separately because an age
    // of -30 s also truncates to 0 minutes.
    const qint64 ageMicros = (nowMs - momentMs) * 1000;
    const qint64 minutes = ageMicros / 60'000'000;
    const qint64 hours = ageMicros / 3'600'000'000LL;
    if (ageMicros < 0 || minutes < 1)
        return QStringLiteral("Было на связи только что");
    if (hours < 1)
        return QStringLiteral("Было на связи %1 мин. назад").arg(minutes);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(momentMs, Qt::LocalTime);
    return QStringLiteral("Было на связи ") + local.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" в ")
           + local.toString(QStringLiteral("HH:mm"));
}

DeviceIcon deviceIcon(const Json &record)
{
    const QString form = jsonMemberText(record, "form");
    if (form == QLatin1String("phone"))
        return DeviceIcon::Smartphone;
    if (form == QLatin1String("tablet"))
        return DeviceIcon::Tablet;
    if (form == QLatin1String("laptop"))
        return DeviceIcon::Laptop;
    if (form == QLatin1String("desktop"))
        return DeviceIcon::DesktopMonitor;
    // The kind counts only when form is none of the four values above.
    return jsonMemberText(record, "kind") == QLatin1String("host") ? DeviceIcon::Computer : DeviceIcon::OtherDevice;
}

bool isKnownDevice(const Json &record)
{
    const QString state = accessState(record);
    // A signed_out record that is not revoked stays known, although devicePresence shows it as
    // "Вход отключён".
    return !jsonMemberTrue(record, "revoked") && state != QLatin1String("blocked") && state != QLatin1String("forgotten");
}

bool isArchivedDevice(const Json &record)
{
    const QString state = accessState(record);
    // The blocked test keeps a revoked and blocked record out of this list, so it appears in the
    // blocked one alone.
    return state == QLatin1String("forgotten") || (jsonMemberTrue(record, "revoked") && state != QLatin1String("blocked"));
}

bool isBlockedDevice(const Json &record)
{
    return accessState(record) == QLatin1String("blocked");
}

} // namespace brevanta
