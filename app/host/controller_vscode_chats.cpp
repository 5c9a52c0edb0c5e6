#include "app/host/controller_vscode_chats.h"

#include "app/host/kelvaro_controller.h"

namespace brevanta {

ControllerVscodeChats::ControllerVscodeChats(KelvaroController &controller)
    : m_controller(controller)
    , m_shown(controller.state().vscodeChats)
{
    connect(&controller, &KelvaroController::changed, this, &ControllerVscodeChats::noticeChange);
}

JsonArray ControllerVscodeChats::vscodeChats() const
{
    return m_controller.state().vscodeChats;
}

QCoro::Task<> ControllerVscodeChats::refreshVscodeChats()
{
    QCoro::Task<> refreshing = m_controller.refreshVscodeChats();
    co_await refreshing;
}

void ControllerVscodeChats::noticeChange()
{
    if (m_controller.state().vscodeChats == m_shown)
        return;
    m_shown = m_controller.state().vscodeChats;
    emit changed();
}

} // namespace brevanta
