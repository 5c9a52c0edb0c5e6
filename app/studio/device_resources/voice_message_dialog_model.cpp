#include "app/studio/device_resources/voice_message_dialog_model.h"

#include "app/common/failures.h"
#include "app/network/link_resources.h"
#include "app/network/network_link.h"
#include "app/resources/resource_message.h"

#include <QPointer>

namespace brevanta {

namespace {

QCoro::Task<> linkUpload(QPointer<NetworkLink> link, QString target, QString file)
{
    if (!link)
        throw ValidationFailure(QStringLiteral("Не удалось выполнить действие. Проверьте связь с устройством."));
    const DeviceResources resources = deviceResources(*link);
    QCoro::Task<> uploading = resources.uploadVoice(std::move(target), std::move(file));
    co_await std::move(uploading);
}

} // namespace

const QString VoiceMessageDialogModel::intro
    = QStringLiteral("Голосовое сообщение до60сек. Получатель должен разрешить воспроизведение.");
const QString VoiceMessageDialogModel::closeLabel = QStringLiteral("Закрыть");
const QString VoiceMessageDialogModel::stopLabel = QStringLiteral("Закончить");
const QString VoiceMessageDialogModel::notRepeated = QStringLiteral("Запрос не повторяется автоматически.");

VoiceMessageDialogModel::VoiceMessageDialogModel(NetworkLink &link, QString deviceId, QString deviceName, Clock &clock,
                                                 QObject *parent)
    : VoiceMessageDialogModel(
          [link = QPointer<NetworkLink>(&link)](QString target, QString file) {
              return linkUpload(link, std::move(target), std::move(file));
          },
          std::move(deviceId), std::move(deviceName), clock, parent)
{
}

VoiceMessageDialogModel::VoiceMessageDialogModel(Send send, QString deviceId, QString deviceName, Clock &clock,
                                                 QObject *parent)
    : QObject(parent)
    , m_send(std::move(send))
    , m_deviceId(std::move(deviceId))
    , m_deviceName(std::move(deviceName))
    , m_clock(clock)
    , m_recorder(clock)
{
}

VoiceMessageDialogModel::~VoiceMessageDialogModel() = default;

QString VoiceMessageDialogModel::title() const
{
    return QStringLiteral("Сказать на «") + m_deviceName + QStringLiteral("»");
}

std::optional<QString> VoiceMessageDialogModel::recordingLine() const
{
    if (!m_recording)
        return std::nullopt;
    return QStringLiteral("Запись: ") + QString::number(m_seconds) + QStringLiteral(" /60сек");
}

std::optional<QString> VoiceMessageDialogModel::readyLine() const
{
    if (!m_path || m_recording)
        return std::nullopt;
    return QStringLiteral("Запись готова к отправке");
}

QString VoiceMessageDialogModel::recordLabel() const
{
    return m_starting ? QStringLiteral("Включаем микрофон…") : QStringLiteral("Записать");
}

QString VoiceMessageDialogModel::sendLabel() const
{
    return m_sending ? QStringLiteral("Доставляем…") : QStringLiteral("Отправить голос");
}

QCoro::Task<> VoiceMessageDialogModel::start()
{
    if (m_starting || m_recording || m_stopping)
        co_return;
    m_starting = true;
    m_message.reset();
    emit changed();
    const QPointer<VoiceMessageDialogModel> self(this);
    try {
        QCoro::Task<> starting = m_recorder.start();
        co_await std::move(starting);
        if (!self)
            co_return;
        m_started = true;
        if (!m_shown) {
            QCoro::Task<> cancelling = m_recorder.cancel();
            co_await std::move(cancelling);
            co_return;
        }
        m_recording = true;
        m_seconds = 0;
        m_timer = m_clock.startTimer(std::chrono::seconds(1), false);
        connect(m_timer.get(), &Timer::timeout, this, &VoiceMessageDialogModel::tick);
    } catch (const std::exception &failure) {
        if (self && m_shown)
            m_message = resourceMessage(failure);
    }
    if (!self)
        co_return;
    if (m_shown)
        m_starting = false;
    emit changed();
}

void VoiceMessageDialogModel::tick()
{
    if (m_shown) {
        ++m_seconds;
        emit changed();
    }
    if (m_seconds >= maxSeconds)
        stop();
}

QCoro::Task<> VoiceMessageDialogModel::stop()
{
    if (m_stopping || !m_started)
        co_return;
    m_stopping = true;
    m_timer.reset();
    emit changed();
    const QPointer<VoiceMessageDialogModel> self(this);
    try {
        QCoro::Task<QString> stopping = m_recorder.stop();
        QString file = co_await std::move(stopping);
        if (self && m_shown) {
            m_recording = false;
            m_path = std::move(file);
        }
    } catch (const std::exception &failure) {
        if (self && m_shown) {
            m_recording = false;
            m_message = resourceMessage(failure);
        }
    }
    if (!self)
        co_return;
    m_stopping = false;
    emit changed();
}

QCoro::Task<> VoiceMessageDialogModel::send()
{
    if (!m_path || m_sending || m_attempted)
        co_return;
    m_sending = true;
    m_attempted = true;
    emit changed();
    const QPointer<VoiceMessageDialogModel> self(this);
    try {
        QCoro::Task<> sending = m_send(m_deviceId, *m_path);
        co_await std::move(sending);
        if (self && m_shown)
            emit finished();
    } catch (const std::exception &failure) {
        if (self && m_shown)
            m_message = resourceMessage(failure) + QLatin1Char('\n') + notRepeated;
    }
    if (!self)
        co_return;
    if (m_shown)
        m_sending = false;
    emit changed();
}

QCoro::Task<> VoiceMessageDialogModel::dismiss()
{
    m_shown = false;
    m_timer.reset();
    QCoro::Task<> cancelling = m_recorder.cancel();
    co_await std::move(cancelling);
}

} // namespace brevanta
