#pragma once

#include <QString>

#include <optional>

namespace brevanta {

// The power state a computer is woken from. Its JSON form is the name.
enum class WakeMode { Sleep, Hibernate, Shutdown };

// How the mediator wakes the target: Wake-on-LAN it sends itself, or an AMT power-on its broker
// sends. Its JSON form is the name.
enum class WakeMethod { Wol, Amt };

// "sleep", "hibernate", "shutdown"; "wol", "amt".
QString wakeModeName(WakeMode mode);
QString wakeMethodName(WakeMethod method);

// The mode or method of that exact name, else nothing ("WOL" is not "wol").
std::optional<WakeMode> wakeModeNamed(const QString &name);
std::optional<WakeMethod> wakeMethodNamed(const QString &name);

} // namespace brevanta
