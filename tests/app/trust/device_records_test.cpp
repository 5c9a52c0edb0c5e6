/*
 * Checks how a device's JSON record becomes what a user reads: a short code, a platform label, an
 * icon, one of three classes and a presence line. The tests are mostly tables of records with
 * expected results, walked by a loop that calls the function under test for each row. Records are
 * built by hand, with wrong types, wrong letter case and absent fields among them, because such
 * input has to end in a fallback and not in an error. The current time is passed in as an
 * argument, so the presence results don't depend on the clock.
 */
#include "app/trust/device_records.h"

#include "tests/support/scoped_utc.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

// 5 March 2026 at 09:07 in a zone three hours east of UTC.
constexpr qint64 contactSeconds = 1'772'690'820;
// devicePresence takes the current time in milliseconds, while a record's last_seen is in seconds,
// so the same moment is needed in both units.
constexpr qint64 contactMs = contactSeconds * 1000;

// Expected answers of the three class checks for one record. Each row of the table sets exactly
// one of them to true, which is what shows that the classes neither overlap nor leave a gap.
struct Classes
{
    bool known;
    bool archived;
    bool blocked;
};

// A leading "install-" is dropped once and only at the start: "install-install-x" keeps its second
// one and gives INSTALLX, and "host-install-0123456789" keeps it too. Dashes then go, letters
// become capitals and the rest is cut to twelve. A display_id is shown untouched, with its dash
// and small letters.
TEST(DeviceRecords, TheCodeIsTheDisplayIdElseTheIdCutDownToTwelveCharacters)
{
    const struct
    {
        Json record;
        QString code;
    } cases[] = {
        {Json{{"id", "install-ab12-cd34-ef56-7890"}}, QStringLiteral("AB12CD34EF56")},
        {Json{{"id", "install-ab12-cd34-ef56-7890"}, {"display_id", "ab-12"}}, QStringLiteral("ab-12")},
        {Json{{"id", "install-install-x"}}, QStringLiteral("INSTALLX")},
        {Json{{"id", "ab-c"}}, QStringLiteral("ABC")},
        {Json{{"id", "host-install-0123456789"}}, QStringLiteral("HOSTINSTALL0")},
        // Twelve characters as a reader counts them, not UTF-16 units.
        {Json{{"id", "ёё😀😀😀😀😀😀😀😀😀😀😀"}}, QStringLiteral("ЁЁ😀😀😀😀😀😀😀😀😀😀")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record.dump());
        EXPECT_EQ(deviceCode(c.record), c.code);
    }
}

TEST(DeviceRecords, PlatformsAndIconsReadOnlyTheirExactValues)
{
    // Matching is by exact text: "Linux" with a capital, a number and null all get the label for
    // an unspecified platform, the same as a record with no platform field.
    const std::pair<Json, QString> platforms[] = {
        {"android", "Android"}, {"linux", "Linux"}, {"windows", "Windows"}, {"macos", "macOS"}, {"ios", "iOS"},
        {"Linux", "Платформа не указана"}, {7, "Платформа не указана"}, {nullptr, "Платформа не указана"}};
    for (const auto &[platform, shown] : platforms)
        EXPECT_EQ(devicePlatform(Json{{"id", "d"}, {"platform", platform}}), shown) << platform.dump();
    EXPECT_EQ(devicePlatform(Json{{"id", "d"}}), QStringLiteral("Платформа не указана"));

    // A recognised form wins over kind, so a tablet that is also a host stays a tablet. An
    // unrecognised form such as "Phone" falls through to kind, where the exact text "host" gives
    // Computer; "Host" does not match and ends in OtherDevice.
    const std::tuple<Json, Json, DeviceIcon> icons[] = {
        {"phone", nullptr, DeviceIcon::Smartphone},      {"tablet", "host", DeviceIcon::Tablet},
        {"laptop", nullptr, DeviceIcon::Laptop},         {"desktop", "host", DeviceIcon::DesktopMonitor},
        {nullptr, "host", DeviceIcon::Computer},         {"Phone", "host", DeviceIcon::Computer},
        {"watch", "Host", DeviceIcon::OtherDevice},      {nullptr, nullptr, DeviceIcon::OtherDevice}};
    for (const auto &[form, kind, icon] : icons) {
        Json record{{"id", "d"}};
        // A null in the table means the field is left out of the record, not stored as null.
        if (!form.is_null())
            record["form"] = form;
        if (!kind.is_null())
            record["kind"] = kind;
        EXPECT_EQ(deviceIcon(record), icon) << record.dump();
    }
}

// Blocked outranks revoked, and both outrank online. A signed_out record shows the same line as a
// revoked one but stays in the known class, so the class can't be worked out from the presence
// text.
TEST(DeviceRecords, EveryRecordFallsIntoExactlyOneClassAndStateComesBeforePresence)
{
    const struct
    {
        Json record;
        Classes classes;
        QString presence;
    } cases[] = {
        {Json{{"id", "d"}, {"online", true}}, {true, false, false}, QStringLiteral("Онлайн")},
        {Json{{"id", "d"}, {"revoked", true}, {"access_state", "blocked"}, {"online", true}}, {false, false, true},
         QStringLiteral("Заблокировано")},
        {Json{{"id", "d"}, {"access_state", "blocked"}}, {false, false, true}, QStringLiteral("Заблокировано")},
        {Json{{"id", "d"}, {"access_state", "forgotten"}, {"online", true}}, {false, true, false}, QStringLiteral("Забыто")},
        {Json{{"id", "d"}, {"revoked", true}, {"online", true}}, {false, true, false}, QStringLiteral("Вход отключён")},
        {Json{{"id", "d"}, {"revoked", true}, {"access_state", "forgotten"}}, {false, true, false}, QStringLiteral("Забыто")},
        {Json{{"id", "d"}, {"access_state", "signed_out"}, {"online", true}}, {true, false, false},
         QStringLiteral("Вход отключён")},
        // Only the value true counts, and states compare exactly.
        {Json{{"id", "d"}, {"revoked", "true"}, {"access_state", "Blocked"}}, {true, false, false},
         QStringLiteral("Не в сети · время неизвестно")},
        {Json{{"id", "d"}, {"online", true}, {"presence_source", "recent_contact"}, {"last_seen", 1}}, {true, false, false},
         QStringLiteral("Недавно на связи")},
        {Json{{"id", "d"}, {"online", "true"}}, {true, false, false}, QStringLiteral("Не в сети · время неизвестно")},
        {Json{{"id", "d"}, {"online", 1}}, {true, false, false}, QStringLiteral("Не в сети · время неизвестно")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record.dump());
        EXPECT_EQ(isKnownDevice(c.record), c.classes.known);
        EXPECT_EQ(isArchivedDevice(c.record), c.classes.archived);
        EXPECT_EQ(isBlockedDevice(c.record), c.classes.blocked);
        EXPECT_EQ(devicePresence(c.record, contactMs), c.presence);
    }
}

TEST(DeviceRecords, ThePresenceLineCountsWholeMinutesThenShowsTheLocalDateAndTime)
{
    // POSIX zone strings count hours west of UTC as positive, so "UTC-3" lies three hours east.
    // The expected 09:07 depends on it, since the contact was at 06:07 UTC.
    const test::ScopedTimeZone zone("UTC-3");
    const auto seenAt = [](const Json &lastSeen) { return Json{{"id", "d"}, {"last_seen", lastSeen}}; };
    // Minutes are cut down, not rounded: 59,999 ms is still "just now", 60,000 ms is one minute,
    // and from 3,600,000 ms the date replaces the count. A last_seen ahead of the clock also reads
    // as "just now", even 1e300, which no 64-bit millisecond count can hold. In the second
    // fraction row, 0.6 ms rounds to one whole millisecond earlier, so 59,999 ms later a full
    // minute has passed.
    const struct
    {
        qint64 nowMs;
        Json lastSeen;
        QString presence;
    } cases[] = {
        {contactMs, contactSeconds, QStringLiteral("Было на связи только что")},
        {contactMs - 5'000, contactSeconds, QStringLiteral("Было на связи только что")},
        {contactMs + 59'000, contactSeconds, QStringLiteral("Было на связи только что")},
        {contactMs + 59'999, contactSeconds, QStringLiteral("Было на связи только что")},
        {contactMs + 60'000, contactSeconds, QStringLiteral("Было на связи 1 мин. назад")},
        {contactMs + 3'599'000, contactSeconds, QStringLiteral("Было на связи 59 мин. назад")},
        {contactMs + 3'600'000, contactSeconds, QStringLiteral("Было на связи 05.03.2026 в 09:07")},
        {contactMs + 86'400'000, contactSeconds, QStringLiteral("Было на связи 05.03.2026 в 09:07")},
        // Fractions of a second round to the nearest millisecond.
        {contactMs + 60'000, double(contactSeconds) - 0.0004, QStringLiteral("Было на связи 1 мин. назад")},
        {contactMs + 59'999, double(contactSeconds) - 0.0006, QStringLiteral("Было на связи 1 мин. назад")},
        {contactMs, 0, QStringLiteral("Не в сети · время неизвестно")},
        {contactMs, -5, QStringLiteral("Не в сети · время неизвестно")},
        {contactMs, "1772690820", QStringLiteral("Не в сети · время неизвестно")},
        {contactMs, nullptr, QStringLiteral("Не в сети · время неизвестно")},
        {contactMs, 1e300, QStringLiteral("Было на связи только что")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lastSeen.dump() + " at " + std::to_string(c.nowMs));
        EXPECT_EQ(devicePresence(seenAt(c.lastSeen), c.nowMs), c.presence);
    }
    EXPECT_EQ(devicePresence(Json{{"id", "d"}}, contactMs), QStringLiteral("Не в сети · время неизвестно"));
    // A time far in the past still has a calendar date.
    EXPECT_EQ(devicePresence(seenAt(1), contactMs), QStringLiteral("Было на связи 01.01.1970 в 03:00"));
}

} // namespace
} // namespace brevanta
