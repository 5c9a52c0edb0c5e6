/*
 * Carries a dictation from a button press to text in a draft field, using a service that records
 * and transcribes. begin starts recording, a poll each second refreshes time and level, and finish
 * transcribes and appends the result. A set of flags holds the current stage, and mainControl
 * derives the button from them. begin, finish and cancel each raise m_operation, so a begin, poll
 * or finish that resumes with an older number leaves the state alone. Because the button may be
 * destroyed during a wait, the member coroutines hold the service themselves and test a guarded
 * pointer before touching members again.
 */
#include "app/control/voice_input_button_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/time_limit.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <memory>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

const QString recordByVoice = QStringLiteral("Записать голосом");

// A cancel whose outcome nobody waits for; it holds the service until the cancel ends.
QCoro::Task<> cancelQuietly(std::shared_ptr<VoiceInputService> service)
{
    // A failure ends here, because the destructor that starts this leaves nobody to show it to.
    try {
        QCoro::Task<> cancelling = service->cancel();
        co_await std::move(cancelling);
    } catch (const std::exception &) {
    }
}

QString withoutTrailingSpace(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

} // namespace

const QString VoiceInputButtonModel::settingsLabel = QStringLiteral("Настройки микрофона");

QString dictationFailureText(const std::exception &failure)
{
    // Only a ValidationFailure has its own message shown; other failures get the general text.
    if (const auto *refusal = dynamic_cast<const ValidationFailure *>(&failure))
        return refusal->message();
    return QStringLiteral("Не удалось обработать запись. Черновик сохранён. Проверьте связь с ПК и повторите.");
}

VoiceInputButtonModel::VoiceInputButtonModel(DictationField &field, std::shared_ptr<VoiceInputService> service,
                                             bool enabled, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_field(field)
    , m_service(std::move(service))
    , m_enabled(enabled)
    , m_clock(clock)
{
}

VoiceInputButtonModel::~VoiceInputButtonModel()
{
    stopPolling();
    // A recording that has ended but still waits to be transcribed is cancelled too. The cancel
    // may go on after this object is gone, since it owns a share of the service.
    if (m_recording || m_ready || m_starting || m_transcribing)
        cancelQuietly(m_service);
}

void VoiceInputButtonModel::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit changed();
}

VoiceInputButtonModel::MainControl VoiceInputButtonModel::mainControl() const
{
    // The first flag that is set wins. m_enabled counts only when none is, so a recording under
    // way can still be finished after the button was disabled.
    if (m_recording)
        return {QStringLiteral("Остановить и распознать"), QStringLiteral("Остановить и распознать"), Icon::StopCircle,
                Action::Finish};
    if (m_ready)
        return {QStringLiteral("Распознать запись"), QStringLiteral("Распознать запись"), Icon::Microphone, Action::Finish};
    if (m_starting)
        return {QStringLiteral("Включаем микрофон…"), recordByVoice, Icon::Microphone, Action::None};
    if (m_transcribing)
        return {QStringLiteral("Распознаём на ПК…"), QStringLiteral("Распознаём на ПК…"), Icon::Hourglass, Action::None};
    return {recordByVoice, recordByVoice, Icon::Microphone, m_enabled ? Action::Begin : Action::None};
}

void VoiceInputButtonModel::press()
{
    switch (mainControl().action) {
    case Action::Begin:
        begin();
        break;
    case Action::Finish:
        finish();
        break;
    case Action::None:
        break;
    }
}

QString VoiceInputButtonModel::cancelLabel(bool compact)
{
    return compact ? QStringLiteral("Отмена") : QStringLiteral("Отменить запись");
}

QString VoiceInputButtonModel::elapsedText(bool wide) const
{
    // The seconds are padded to two digits: 65 seconds show as 1:05.
    QString text = QStringLiteral("Запись %1:%2").arg(m_seconds / 60).arg(m_seconds % 60, 2, 10, QLatin1Char('0'));
    if (wide)
        text += QStringLiteral(" · до 5 минут · паузы не завершают запись");
    return text;
}

QCoro::Task<> VoiceInputButtonModel::begin()
{
    // The service stays while this work runs, even if the button goes first.
    const std::shared_ptr<VoiceInputService> service = m_service;
    const QPointer<VoiceInputButtonModel> alive(this);
    m_starting = true;
    m_error.reset();
    m_status.reset();
    m_seconds = 0;
    const quint64 operation = ++m_operation;
    emit changed();
    try {
        QCoro::Task<> starting = service->start();
        co_await std::move(starting);
        // A cancel may have raised the number while the service was starting. Its outcome then
        // stands, and this start must not switch the button to recording.
        if (!alive || !current(operation))
            co_return;
        m_recording = true;
        m_ready = false;
        startPolling();
    } catch (const std::exception &failure) {
        if (alive && current(operation))
            m_error = dictationFailureText(failure);
    }
    // A failed start arrives here without having returned early, so the check is repeated before
    // the flag is cleared.
    if (alive && current(operation)) {
        m_starting = false;
        emit changed();
    }
}

void VoiceInputButtonModel::startPolling()
{
    m_pollTimer = m_clock.startTimer(1s, false);
    connect(m_pollTimer.get(), &Timer::timeout, this, [this] { poll(); });
}

void VoiceInputButtonModel::stopPolling()
{
    m_pollTimer.reset();
}

QCoro::Task<> VoiceInputButtonModel::poll()
{
    const std::shared_ptr<VoiceInputService> service = m_service;
    const QPointer<VoiceInputButtonModel> alive(this);
    // A poll joins the current operation instead of beginning one, so it reads the number without
    // raising it. A finish or cancel during the wait makes its reading stale, and it is dropped.
    const quint64 operation = m_operation;
    try {
        QCoro::Task<Json> reading = service->state();
        const Json state = co_await std::move(reading);
        if (!alive || !current(operation))
            co_return;
        m_seconds = int(jsonMemberAs<std::int64_t>(state, "seconds").value_or(0));
        // Scaled to the range 0 to 1: 16384 gives about 0.5, an absent level gives 0, and anything
        // above 32767 stays at 1.
        m_level = std::clamp(jsonMemberAs<double>(state, "level").value_or(0) / 32767.0, 0.0, 1.0);
        const bool recording = jsonMemberAs<bool>(state, "recording") == true;
        const std::optional<QString> label = jsonMemberAs<QString>(state, "input_label");
        if (recording && label)
            m_status = QStringLiteral("Микрофон: ") + *label;
        // The service reports that recording has ended without finish being called here. "ready"
        // decides whether the button offers to transcribe, and an absent reason clears the status.
        if (!recording) {
            m_recording = false;
            m_ready = jsonMemberAs<bool>(state, "ready") == true;
            m_status = jsonMemberAs<QString>(state, "reason");
            stopPolling();
        }
    } catch (const std::exception &) {
        if (!alive || !current(operation))
            co_return;
        // m_recording and the timer are left as they are, so the button still offers to finish and
        // the next tick asks again.
        m_error = QStringLiteral("Не удалось проверить микрофон. Остановите запись или нажмите «Отмена».");
    }
    emit changed();
}

QCoro::Task<> VoiceInputButtonModel::finish()
{
    const std::shared_ptr<VoiceInputService> service = m_service;
    const QPointer<VoiceInputButtonModel> alive(this);
    stopPolling();
    const quint64 operation = ++m_operation;
    // Set before the first wait, so that a second press finds no action while transcription runs.
    m_recording = false;
    m_ready = false;
    m_transcribing = true;
    m_error.reset();
    emit changed();
    // The service holds this callback, which may be called after this object is gone or a newer
    // operation has begun, so both are tested before a member is touched.
    const auto progress = std::make_shared<const std::function<void(const QString &)>>([this, alive, operation](const QString &text) {
        if (!alive || !current(operation))
            return;
        m_status = text;
        emit changed();
    });
    service->setOnProgress(progress);
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<QString>> transcribing = service->stopAndTranscribe();
        const std::optional<QString> recognized = co_await std::move(transcribing);
        // No value means there is nothing to append and no error. A text of white space alone is
        // thrown as a failure, which the handler below catches like one from the service.
        if (alive && current(operation) && recognized) {
            if (recognized->trimmed().isEmpty())
                throw ValidationFailure(QStringLiteral("Речь не распознана. Проверьте микрофон и повторите запись."));
            append(*recognized);
        }
    } catch (...) {
        // co_await is not allowed inside a handler, so the failure is kept and shown after it.
        failure = std::current_exception();
    }
    if (failure && alive) {
        QCoro::Task<> showing = showFailure(failure, operation);
        co_await std::move(showing);
    }
    if (!alive)
        co_return;
    // Compares the pointers: if a later finish has installed its own callback meanwhile, that one
    // stays.
    if (service->onProgress() == progress)
        service->setOnProgress(nullptr);
    if (current(operation)) {
        m_transcribing = false;
        emit changed();
    }
}

void VoiceInputButtonModel::append(const QString &recognized)
{
    // Exactly one space joins draft and speech: "Hello  " and " world " become "Hello world",
    // passed on with its length 11. An empty or blank draft gets no leading space.
    const QString kept = withoutTrailingSpace(m_field.text());
    const QString text = kept + (kept.isEmpty() ? QString() : QStringLiteral(" ")) + recognized.trimmed();
    m_field.replace(text, int(text.size()));
    m_status.reset();
}

QCoro::Task<> VoiceInputButtonModel::showFailure(std::exception_ptr failure, quint64 operation)
{
    const std::shared_ptr<VoiceInputService> service = m_service;
    const QPointer<VoiceInputButtonModel> alive(this);
    QString text;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &caught) {
        text = dictationFailureText(caught);
    } catch (...) {
        // Something thrown that is not a std::exception gets the general text by way of a plain
        // one.
        text = dictationFailureText(std::exception());
    }
    // Asks whether the recording survived the failure. If it did, the button offers to transcribe
    // it again; if asking fails too, this stays false and only the first failure is shown.
    bool ready = false;
    try {
        QCoro::Task<Json> reading = service->state();
        const Json state = co_await std::move(reading);
        ready = jsonMemberAs<bool>(state, "ready") == true;
    } catch (const std::exception &) {
    }
    if (!alive || !current(operation))
        co_return;
    m_error = text;
    m_ready = ready;
    if (ready)
        m_status = QStringLiteral("Запись сохранена на компьютере. Можно повторить распознавание.");
}

QCoro::Task<> VoiceInputButtonModel::cancel()
{
    const std::shared_ptr<VoiceInputService> service = m_service;
    const QPointer<VoiceInputButtonModel> alive(this);
    // Raised before the wait, so that a begin, poll or finish still under way cannot overwrite the
    // state when it resumes.
    ++m_operation;
    stopPolling();
    try {
        QCoro::Task<> cancelling = withinTimeLimit(service->cancel(), m_clock, 10s, QString());
        co_await std::move(cancelling);
        if (!alive)
            co_return;
        m_recording = false;
        m_starting = false;
        m_ready = false;
        m_transcribing = false;
        m_status = QStringLiteral("Запись отменена. Черновик сохранён.");
    } catch (const std::exception &) {
        if (!alive)
            co_return;
        // The flags keep their values, so the destructor still cancels if one of them was set.
        m_error = QStringLiteral("Остановка микрофона не подтверждена. Повторите отмену записи.");
    }
    emit changed();
}

QCoro::Task<> VoiceInputButtonModel::openSettings()
{
    const std::shared_ptr<VoiceInputService> service = m_service;
    const QPointer<VoiceInputButtonModel> alive(this);
    // Opening the settings is no stage of a dictation, so it takes no operation number and only
    // checks that the button still exists.
    try {
        QCoro::Task<> opening = service->openMicrophoneSettings();
        co_await std::move(opening);
    } catch (const std::exception &) {
        if (!alive)
            co_return;
        m_error = QStringLiteral("Не удалось открыть настройки. Проверьте разрешение микрофона в настройках системы.");
        emit changed();
    }
}

} // namespace brevanta
