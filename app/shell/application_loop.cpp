/*
 * Runs the Qt event loop and turns exit requests into queued calls that take effect only while
 * that loop has not ended.
 */
#include "app/shell/application_loop.h"

#include <QCoreApplication>

namespace brevanta {

void ApplicationLoop::requestExit(int status)
{
    QMetaObject::invokeMethod(
        this,
        [this, status] {
            if (!m_ended)
                QCoreApplication::exit(status);
        },
        Qt::QueuedConnection);
}

int ApplicationLoop::run()
{
    const int status = QCoreApplication::exec();
    m_ended = true;
    return status;
}

} // namespace brevanta
