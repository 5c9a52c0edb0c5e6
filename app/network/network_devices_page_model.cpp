/*
 * Puts link refreshes and the actions a person asks for through one set of turns, so that they do
 * not overlap. Opening the page starts a refresh and then the timer, whose ticks are skipped while
 * a turn is held. A run announces a change when it gets its turn and, if the page still lives,
 * again when it ends.
 */
#include "app/network/network_devices_page_model.h"

#include "app/common/failures.h"
#include "app/network/network_link.h"

#include <QPointer>

namespace brevanta {

namespace {

// Takes the guarded link by value, so the coroutine keeps its own copy after the lambda that
// started it is gone.
QCoro::Task<> refreshOn(QPointer<NetworkLink> link)
{
    if (link)
        co_await link->refresh();
}

} // namespace

NetworkDevicesPageModel::NetworkDevicesPageModel(NetworkLink &link, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_clock(clock)
{
    connect(&link, &NetworkLink::changed, this, &NetworkDevicesPageModel::changed);
}

void NetworkDevicesPageModel::open()
{
    QCoro::Task<> first = refresh();
    Q_UNUSED(first);
    setShown(true);
}

void NetworkDevicesPageModel::setShown(bool shown)
{
    if (shown == bool(m_timer))
        return;
    if (!shown) {
        m_timer.reset();
        return;
    }
    // On the first showing open() has already asked for a refresh, so only a later showing
    // refreshes here.
    const bool again = m_shownBefore;
    m_shownBefore = true;
    m_timer = m_clock.startTimer(refreshPeriod, false);
    connect(m_timer.get(), &Timer::timeout, this, &NetworkDevicesPageModel::tick);
    if (again)
        tick();
}

void NetworkDevicesPageModel::tick()
{
    QCoro::Task<> ticked = runAs(Starter::Period, [link = QPointer<NetworkLink>(&m_link)] { return refreshOn(link); });
    Q_UNUSED(ticked);
}

QCoro::Task<> NetworkDevicesPageModel::refresh()
{
    return run([link = QPointer<NetworkLink>(&m_link)] { return refreshOn(link); });
}

QCoro::Task<> NetworkDevicesPageModel::run(std::function<QCoro::Task<>()> action)
{
    return runAs(Starter::Person, std::move(action));
}

QCoro::Task<> NetworkDevicesPageModel::runAs(Starter starter, std::function<QCoro::Task<>()> action)
{
    // The page's own refresh comes again next period; what a person asked for is not dropped.
    if (starter == Starter::Period && m_turns.held())
        co_return;
    const QPointer<NetworkDevicesPageModel> alive(this);
    QCoro::Task<> taking = m_turns.take();
    co_await std::move(taking);
    if (!alive)
        co_return;
    // A person's failure stays until a person runs something again.
    const bool keepsFailure = starter == Starter::Period && m_failureStarter == Starter::Person && !m_failure.isEmpty();
    if (!keepsFailure)
        m_failure.clear();
    emit changed();
    QString failure;
    try {
        QCoro::Task<> acting = action();
        co_await std::move(acting);
    } catch (const std::exception &thrown) {
        failure = failureText(thrown);
    }
    if (!alive)
        co_return;
    // While a person's failure is on show, a failed periodic refresh is dropped here rather than
    // replacing it.
    if (!failure.isEmpty() && !keepsFailure) {
        m_failure = failure;
        m_failureStarter = starter;
    }
    // The turn is given back before the signal, so listeners do not see this finished run as busy.
    m_turns.release();
    emit changed();
}

} // namespace brevanta
