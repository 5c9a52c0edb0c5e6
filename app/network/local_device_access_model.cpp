/*
 * Reads from the link whether resource settings are offered, and reaches the microphone and the
 * sound settings through one voice service built on first use.
 */
#include "app/network/local_device_access_model.h"

#include "app/control/desktop_recorder.h"
#include "app/network/desktop_voice_service.h"
#include "app/network/network_link.h"
#include "app/resources/resource_message.h"

#include <QPointer>

namespace brevanta {

LocalDeviceAccessModel::LocalDeviceAccessModel(NetworkLink &link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{
}

LocalDeviceAccessModel::~LocalDeviceAccessModel() = default;

bool LocalDeviceAccessModel::offersResourceSettings() const
{
    return m_link.trusted() && !m_link.controlOnly();
}

std::shared_ptr<DesktopVoiceService> LocalDeviceAccessModel::voice()
{
    if (!m_voice) {
        // The recorder comes first because the service is constructed from a reference to it.
        m_recorder = std::make_unique<DesktopRecorder>(m_link.clock());
        m_voice = std::make_shared<DesktopVoiceService>(*m_recorder, m_link);
    }
    return m_voice;
}

QCoro::Task<> LocalDeviceAccessModel::soundSettings()
{
    const QPointer<LocalDeviceAccessModel> alive(this);
    QString failure;
    try {
        QCoro::Task<> opening = voice()->openMicrophoneSettings();
        co_await std::move(opening);
    } catch (const std::exception &thrown) {
        failure = resourceMessage(thrown);
    }
    // The page may have closed during the await, so no member is touched before this check. A
    // successful opening also leaves here, which keeps any earlier failure text.
    if (!alive || failure.isEmpty())
        co_return;
    m_failure = failure;
    emit changed();
}

} // namespace brevanta
