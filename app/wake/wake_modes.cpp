/*
 * Translates wake modes and methods to and from their text names. Each enum has one table that
 * serves both directions through a pair of linear-search templates, so a new enumerator needs a
 * row and a larger array count here, and no new branch.
 */
#include "app/wake/wake_modes.h"

#include <array>
#include <utility>

namespace brevanta {

namespace {

const std::array<std::pair<WakeMode, const char *>, 3> modeNames{{
    {WakeMode::Sleep, "sleep"},
    {WakeMode::Hibernate, "hibernate"},
    {WakeMode::Shutdown, "shutdown"},
}};

const std::array<std::pair<WakeMethod, const char *>, 2> methodNames{{
    {WakeMethod::Wol, "wol"},
    {WakeMethod::Amt, "amt"},
}};

template <typename Value, std::size_t Count>
QString nameIn(const std::array<std::pair<Value, const char *>, Count> &names, Value value)
{
    for (const auto &[known, name] : names) {
        if (known == value)
            return QString::fromLatin1(name);
    }
    // A value without a row gives a null string rather than a failure.
    return QString();
}

template <typename Value, std::size_t Count>
std::optional<Value> valueIn(const std::array<std::pair<Value, const char *>, Count> &names, const QString &name)
{
    for (const auto &[value, known] : names) {
        // The match is exact and case-sensitive: "sleep" is found, while "Sleep" or an empty name
        // gives nullopt.
        if (name == QLatin1String(known))
            return value;
    }
    return std::nullopt;
}

} // namespace

QString wakeModeName(WakeMode mode)
{
    return nameIn(modeNames, mode);
}

QString wakeMethodName(WakeMethod method)
{
    return nameIn(methodNames, method);
}

std::optional<WakeMode> wakeModeNamed(const QString &name)
{
    return valueIn(modeNames, name);
}

std::optional<WakeMethod> wakeMethodNamed(const QString &name)
{
    return valueIn(methodNames, name);
}

} // namespace brevanta
