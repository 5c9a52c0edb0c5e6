#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace brevanta {

// Orders the writes of one file's successive states, from any thread: one runs at a time, and a
// state older than one already written is never written over it. The owner numbers each state
// on its own thread; a write may then run off the event loop or, when the program ends, on the
// owner's thread with a bounded wait for one still running.
class WriteSequence
{
public:
    enum class Outcome { Written, Superseded, TimedOut };

    // The number of a new state, above every one given before.
    quint64 next() { return ++m_numbered; }
    // The newest number given.
    quint64 newest() const { return m_numbered; }
    // Whether state `number`, or a newer one, is written.
    bool written(quint64 number) const { return m_written >= number; }

    // Runs `write` for state `number` unless that state or a newer one is already written. It
    // waits for a write that is running: at most `limit` when one is given, then it gives up.
    // A write that throws leaves the sequence as it was and passes the exception on.
    Outcome run(quint64 number, const std::function<void()> &write,
                std::optional<std::chrono::milliseconds> limit = std::nullopt);

private:
    std::timed_mutex m_running;
    std::atomic<quint64> m_numbered{0};
    std::atomic<quint64> m_written{0};
};

} // namespace brevanta
