/*
 * Switches magic-packet wake on or off through NetworkManager's command-line tool. configure()
 * takes the adapters from a fresh inspection and handles them one after another. For each it finds
 * the active profile, works out the new flags from the stored ones, writes them to the profile and
 * the live device, and reads the profile back. A Failure on the way becomes that adapter's result,
 * so the remaining adapters still get their turn.
 */
#include "app/wake/native_wake_settings.h"

#include "app/common/failures.h"
#include "app/common/programs.h"
#include "app/wake/wake_commands.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <utility>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

// Longer than the 8 s that nmcli is told to wait, so nmcli normally gives up first and reports it
// by its exit code.
constexpr auto commandLimit = 12s;
// This value and the next are complete settings, not bits to combine with others; newFlags()
// replaces them as a whole.
constexpr qint64 useDefault = 1;
constexpr qint64 leaveAlone = 32768;

// The setting's name and its magic-packet bit belong together, since the bit differs by medium: 8
// for wireless, 64 for wired.
struct WakeProperty
{
    QString name;
    qint64 magic;
};

WakeProperty propertyFor(bool wireless)
{
    return wireless ? WakeProperty{QStringLiteral("802-11-wireless.wake-on-wlan"), 8}
                    : WakeProperty{QStringLiteral("802-3-ethernet.wake-on-lan"), 64};
}

// Names nmcli would read as an option, or that are no interface name at all, are passed over.
bool isConfigurableName(const Json &name)
{
    // Linux interface names have at most 15 characters. The dash is allowed inside a name, so a
    // leading one needs its own check.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.-]{1,15}")));
    const std::optional<QString> text = jsonAs<QString>(name);
    return text && pattern.match(*text).hasMatch() && !text->startsWith(QLatin1Char('-'));
}

// The run of decimal digits the output starts with, else nothing.
std::optional<qint64> leadingFlags(const QString &output)
{
    // Text after the number is ignored: "64 (magic)" gives 64, "magic" gives nothing, and so does
    // a number too large for 64 bits.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+"));
    const QRegularExpressionMatch match = digits.match(output);
    bool fits = false;
    const qint64 value = match.captured().toLongLong(&fits);
    return match.hasMatch() && fits ? std::optional<qint64>(value) : std::nullopt;
}

// Other wake flags survive the change: on a wired adapter, 2 becomes 66 when enabling and 66
// becomes 2 when disabling. If nothing was read, or one of the two special values, the result is
// the magic bit alone or 0.
qint64 newFlags(std::optional<qint64> current, qint64 magic, bool enabled)
{
    const bool special = !current || *current == useDefault || *current == leaveAlone;
    if (enabled)
        return special ? magic : (*current | magic);
    return special ? 0 : (*current & ~magic);
}

Json failedResult(const QString &reason)
{
    return Json{{"configured", false}, {"verified", false}, {"reason", reason.toStdString()}};
}

} // namespace

NativeWakeSettings::NativeWakeSettings(const NativeWakeInspector &inspector, Clock &clock)
    : m_inspector(inspector), m_clock(clock)
{
}

QCoro::Task<Json> NativeWakeSettings::configure(bool enabled)
{
    QCoro::Task<Json> inspection = m_inspector.inspect();
    const Json report = co_await std::move(inspection);
    const Json *listed = jsonMember(report, "interfaces");
    Json results = Json::array();
    bool anyConfigured = false;
    // The inspection has one entry per address, so an adapter with two addresses is handled twice.
    // The second run normally finds the profile as wanted and just applies the device setting
    // again. A missing or malformed list gives an empty result.
    for (const Json &entry : listed && listed->is_array() ? *listed : Json::array()) {
        const Json *name = jsonMember(entry, "name");
        if (!name || !isConfigurableName(*name))
            continue;
        const Json *wireless = jsonMember(entry, "wireless");
        // A "wireless" member that is missing or not true means wired. Name and flags go by value,
        // since the coroutine keeps its own parameters across its awaits.
        QCoro::Task<Json> configuring =
            configureInterface(jsonAs<QString>(*name).value(), wireless && *wireless == true, enabled);
        const Json outcome = co_await std::move(configuring);
        Json result{{"interface", *name}};
        for (const auto &[key, value] : outcome.items())
            result[key] = value;
        // One adapter that took the setting is enough for the overall "configured".
        anyConfigured = anyConfigured || result["configured"] == true;
        results.push_back(std::move(result));
    }
    co_return Json{{"configured", anyConfigured}, {"interfaces", std::move(results)}, {"verified", false}};
}

QCoro::Task<Json> NativeWakeSettings::configureInterface(QString name, bool wireless, bool enabled)
{
    if (!QFileInfo::exists(Programs::path(QStringLiteral("nmcli"))))
        co_return Json{{"configured", false}, {"reason", "Системная настройка сети недоступна"}};
    const WakeProperty property = propertyFor(wireless);
    try {
        QCoro::Task<QString> finding = activeProfile(name);
        const QString profile = co_await std::move(finding);
        QCoro::Task<std::optional<qint64>> reading = profileFlags(profile, property.name);
        const std::optional<qint64> current = co_await std::move(reading);
        const qint64 wanted = newFlags(current, property.magic, enabled);
        // Flags that could not be read compare unequal to the wanted number, so in that case the
        // profile is written too.
        if (current != wanted) {
            QCoro::Task<QString> storing = nmcli(QStringList() << QStringLiteral("connection") << QStringLiteral("modify")
                                                               << QStringLiteral("uuid") << profile << property.name
                                                               << QString::number(wanted));
            co_await std::move(storing);
        }
        // Done even when the profile needed no change, because the running device can differ from
        // its stored profile.
        QCoro::Task<QString> applying = nmcli(QStringList() << QStringLiteral("device") << QStringLiteral("modify")
                                                            << name << property.name << QString::number(wanted));
        co_await std::move(applying);
        // The result rests on what the profile holds now, not on the exit codes.
        QCoro::Task<std::optional<qint64>> rereading = profileFlags(profile, property.name);
        const std::optional<qint64> stored = co_await std::move(rereading);
        // Compares just the magic bit with the request: stored 66 confirms enabling, stored 2
        // confirms disabling. So "configured" means that the request took effect, not that wake is
        // on.
        const bool configured = stored && ((*stored & property.magic) != 0) == enabled;
        co_return Json{{"configured", configured}, {"verified", false}};
    } catch (const Failure &failure) {
        co_return failedResult(failure.message());
    }
}

QCoro::Task<QString> NativeWakeSettings::activeProfile(QString name)
{
    static const QRegularExpression profileId(QRegularExpression::anchoredPattern(QStringLiteral("[a-fA-F0-9-]{36}")));
    QCoro::Task<QString> showing = nmcli(QStringList() << QStringLiteral("-g") << QStringLiteral("GENERAL.CON-UUID")
                                                       << QStringLiteral("device") << QStringLiteral("show") << name);
    const QString profile = co_await std::move(showing);
    // The output must have the shape of a profile id; the empty text of an adapter without a
    // connection fails here, before it could be used as an argument.
    if (!profileId.match(profile).hasMatch())
        throw Failure(QStringLiteral("Не найден текущий профиль сети"));
    co_return profile;
}

// Runs one command and returns its trimmed output. Its failures are reduced to two texts: "not
// confirmed" when the outcome is unknown, and "not allowed" when the tool crashed or ended with an
// error.
QCoro::Task<QString> NativeWakeSettings::nmcli(QStringList arguments)
{
    ProgramCall call;
    call.program = Programs::path(QStringLiteral("nmcli"));
    call.arguments = QStringList() << QStringLiteral("--wait") << QStringLiteral("8") << arguments;
    const QString unconfirmed = QStringLiteral("Настройка ОС не подтверждена");
    QCoro::Task<ProgramOutcome> running = runCollectedCommand(std::move(call), m_clock, commandLimit, unconfirmed);
    ProgramOutcome outcome;
    try {
        outcome = co_await std::move(running);
    } catch (const Failure &) {
        // A time-out or a program that cannot start leaves the setting unknown.
        throw Failure(unconfirmed);
    }
    if (outcome.crashed || outcome.exitCode != 0)
        throw Failure(QStringLiteral("ОС не разрешила настройку пробуждения"));
    co_return QString::fromUtf8(outcome.output).trimmed();
}

// An answer without a leading number comes back as nothing, which newFlags() treats like the
// default setting.
QCoro::Task<std::optional<qint64>> NativeWakeSettings::profileFlags(QString profile, QString property)
{
    QCoro::Task<QString> reading = nmcli(QStringList() << QStringLiteral("-g") << property << QStringLiteral("connection")
                                                       << QStringLiteral("show") << QStringLiteral("uuid") << profile);
    const QString flags = co_await std::move(reading);
    co_return leadingFlags(flags);
}

} // namespace brevanta
