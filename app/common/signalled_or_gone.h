#pragma once

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <utility>

namespace brevanta {

// Resumes once `object` emitted `signal` or is gone, whichever comes first: QCoro's signal
// awaiter never resumes for an object deleted while it waits. The resumption is queued to a
// receiver of its own, so the frame goes on outside the object's signal or destructor, where
// its owner may be half destroyed, and never after the frame moved on.
template <typename Object, typename Signal>
class SignalledOrGone
{
public:
    SignalledOrGone(Object *object, Signal signal)
        : m_object(object)
        , m_signal(signal)
    {
    }

    bool await_ready() const noexcept { return m_object.isNull(); }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        const auto end = [receiver = m_receiver.get(), ended = std::make_shared<bool>(false), waiting] {
            if (std::exchange(*ended, true))
                return;
            QMetaObject::invokeMethod(receiver, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        };
        QObject::connect(m_object.data(), m_signal, m_receiver.get(), end);
        QObject::connect(m_object.data(), &QObject::destroyed, m_receiver.get(), end);
    }

    void await_resume() const noexcept {}

private:
    QPointer<Object> m_object;
    Signal m_signal;
    // Shared: GCC 12 copies a named awaiter, and both copies must keep the receiver.
    std::shared_ptr<QObject> m_receiver = std::make_shared<QObject>();
};

} // namespace brevanta
