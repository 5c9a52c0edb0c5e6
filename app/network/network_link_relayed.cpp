#include "app/network/network_link.h"

#include "app/network/relayed_commands.h"
#include "app/network/transfer_inbox.h"

#include <chrono>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

constexpr auto filesPeriod = 5s;
constexpr auto dictationsPeriod = 2s;

} // namespace

RelayedCommands &NetworkLink::relayedCommands()
{
    if (!m_relayedCommands) {
        RelayedCommands::Bridge bridge{[this](Json frame) { send(frame); }, [this] { publish(); }, [this] { queueChange(); }};
        m_relayedCommands = std::make_unique<RelayedCommands>(*this, std::move(bridge));
    }
    return *m_relayedCommands;
}

TransferInbox &NetworkLink::inbox()
{
    if (!m_inbox)
        m_inbox = std::make_unique<TransferInbox>(*this, [this] { publish(); });
    return *m_inbox;
}

void NetworkLink::wireRelayedWork()
{
    for (const char *type : {"command", "stop", "approval"}) {
        handleFrames(QString::fromLatin1(type), [this](Json frame) { relayedCommands().secureEvent(std::move(frame)); });
    }
    jobEndReport = [this] { relayedCommands().reportJobEnd(); };
}

void NetworkLink::startTransferPasses()
{
    inbox().receiveFiles();
    inbox().receiveDictations();
    m_filesTimer = m_clock.startTimer(filesPeriod, false);
    QObject::connect(m_filesTimer.get(), &Timer::timeout, this, [this] { inbox().receiveFiles(); });
    m_dictationsTimer = m_clock.startTimer(dictationsPeriod, false);
    QObject::connect(m_dictationsTimer.get(), &Timer::timeout, this, [this] { inbox().receiveDictations(); });
}

} // namespace brevanta
