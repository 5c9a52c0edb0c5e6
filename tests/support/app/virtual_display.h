#pragma once

#include <QProcess>
#include <QString>

#include <optional>

namespace brevanta::test {

// An X server of its own for a test (Xvfb on the first free display, reachable through its local
// socket only), stopped by its pid when the object goes.
class VirtualDisplay
{
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // Starts the server with a screen of `size` ("800x600"); the value for DISPLAY, or none when
    // Xvfb is not installed or did not come up.
    std::optional<QString> start(const QString &size = QStringLiteral("800x600"));

private:
    QProcess m_server;
};

} // namespace brevanta::test
