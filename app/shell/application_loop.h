#pragma once

#include <QObject>

namespace brevanta {

// The application's main loop and the exits asked of it. A request is queued, so that one made
// before the loop runs still ends it; one handled once the loop has ended (a second stop signal,
// a start-up failing as the agent goes) is ignored, as it would end the nested loop in which the
// children let go at the exit get their grace.
class ApplicationLoop : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Asks the loop to end with `status`.
    void requestExit(int status);
    // Runs the application's loop until an exit is asked for; the status asked for.
    int run();

private:
    bool m_ended = false;
};

} // namespace brevanta
