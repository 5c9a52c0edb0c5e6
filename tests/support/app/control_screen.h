#pragma once

#include "app/studio/remote_control/phone_controls.h"
#include "tests/support/app/widget_lookup.h"

#include <QPushButton>
#include <QSize>
#include <QString>

#include <memory>

namespace brevanta {
class NetworkLink;
class PhoneWake;
} // namespace brevanta

namespace brevanta::test {

// The remote control's screen in a window of this process, used as a person would: its controls
// are found by their keys, text is typed into the composer and buttons are pressed.
class ControlScreen
{
public:
    ControlScreen(NetworkLink &link, PhoneWake &wake, QSize size = QSize(800, 600));
    ~ControlScreen();

    PhoneControls &screen() const { return *m_screen; }
    PhoneControlsModel &model() const { return m_screen->model(); }

    // The shown control of type T that carries `key`; null when the screen does not show one.
    template <typename T>
    T *keyed(const QString &key) const
    {
        return shownKeyed<T>(*m_screen, key);
    }

    QPushButton *sendButton() const;
    QPushButton *stopButton() const;
    bool readyToSend() const;
    // Types `text` into "phone-composer" and presses the send button.
    void typeAndSend(const QString &text);
    // A message card with exactly `text` is shown.
    bool showsCard(const QString &text) const;
    // The status or connection line, for a failure message.
    QString statusText() const;

private:
    std::unique_ptr<PhoneControls> m_screen;
};

} // namespace brevanta::test
