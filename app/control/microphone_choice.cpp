/*
 * Picks one microphone from the sound server's list or fails with a text for the user.
 * `selectLinuxMicrophone` drops the monitors, lets `chooseSource` go through the rest in falling
 * order of preference, and tests only the result for being muted. A missing member counts as no
 * value instead of a failure, except for the name.
 */
#include "app/control/microphone_choice.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"

namespace brevanta {

namespace {

QString sourceName(const Json &source)
{
    const std::optional<QString> name = jsonMemberAs<QString>(source, "name");
    if (!name)
        throw ValidationFailure(QStringLiteral("Звуковая служба не ответила. Проверьте настройки микрофона."));
    return *name;
}

// One of the three signs is enough. The name is read in every case, so a nameless source fails the
// whole choice even if another sign marks it as a monitor.
bool isMonitor(const Json &source)
{
    const Json *properties = jsonMember(source, "properties");
    const std::optional<QString> deviceClass = properties ? jsonMemberAs<QString>(*properties, "device.class") : std::nullopt;
    const std::optional<QString> monitorOf = jsonMemberAs<QString>(source, "monitor_source");
    return sourceName(source).endsWith(QLatin1String(".monitor")) || deviceClass == QLatin1String("monitor")
        || (monitorOf && !monitorOf->isEmpty());
}

bool isMuted(const Json &source)
{
    // Without a `mute` member there is no value to equal true, so the source counts as unmuted.
    return jsonMemberAs<bool>(source, "mute") == true;
}

// A source counts as plugged in unless every port it lists is "not available".
bool isConnected(const Json &source)
{
    const Json *ports = jsonMember(source, "ports");
    if (!ports || !ports->is_array() || ports->empty())
        return true;
    for (const Json &port : *ports) {
        // A port without `availability` counts as usable. Ports "not available" and "availability
        // unknown" together make the source connected.
        if (port.is_object() && jsonMemberAs<QString>(port, "availability") != QLatin1String("not available"))
            return true;
    }
    return false;
}

const Json &chooseSource(const JsonArray &microphones, const QString &defaultName)
{
    // The default source wins even when it is muted or unplugged; the caller then refuses a muted
    // one instead of recording from another device unasked.
    for (const Json &source : microphones) {
        if (sourceName(source) == defaultName)
            return source;
    }
    for (const Json &source : microphones) {
        if (!isMuted(source) && isConnected(source))
            return source;
    }
    for (const Json &source : microphones) {
        if (!isMuted(source))
            return source;
    }
    // Reached only when every source is muted, so the caller's test fails with the matching text.
    // The list must not be empty here, which the caller has made sure of.
    return microphones.front();
}

} // namespace

Json selectLinuxMicrophone(const JsonArray &sources, const QString &defaultName)
{
    JsonArray microphones;
    for (const Json &source : sources) {
        if (!source.is_object())
            throw ValidationFailure(QStringLiteral("Звуковая служба не ответила. Проверьте настройки микрофона."));
        if (!isMonitor(source))
            microphones.push_back(source);
    }
    if (microphones.empty())
        throw ValidationFailure(QStringLiteral("Микрофон не найден. Подключите его и проверьте настройки звука компьютера."));
    const Json &chosen = chooseSource(microphones, defaultName);
    if (isMuted(chosen))
        throw ValidationFailure(QStringLiteral("Микрофон выключен в настройках звука. Включите его и повторите запись."));
    return chosen;
}

} // namespace brevanta
