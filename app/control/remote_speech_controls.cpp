/*
 * Passes the computer's view to `ReplySpeechPolicy` and speaks the text that comes back. The
 * constructor, each new set of parameters and the switch of automatic reading all end in
 * `observe`, which first stops speech that no longer fits and then asks the policy.
 */
#include "app/control/remote_speech_controls.h"

#include "app/common/json_members.h"

#include <QDir>

namespace brevanta {

RemoteSpeechControls::RemoteSpeechControls(LocalSpeech &speech, const QString &profileDirectory, QString scopeKey,
                                           Json view, bool active)
    : SpeechMenuModel(speech, QDir(profileDirectory).filePath(QStringLiteral("remote-reply-speech.json")),
                      QStringLiteral("Озвучка на этом устройстве, без OpenAI TTS. Авточтение требует обновлённый хост."))
    , m_scopeKey(std::move(scopeKey))
    , m_view(std::move(view))
    , m_active(active)
{
    observe();
}

RemoteSpeechControls::~RemoteSpeechControls()
{
    // Done before the stop, so that its notifications do not reach an object that is being
    // destroyed.
    disconnect(&speech(), nullptr, this, nullptr);
    stopSpeech();
}

void RemoteSpeechControls::setParameters(QString scopeKey, Json view, bool active)
{
    m_scopeKey = std::move(scopeKey);
    m_view = std::move(view);
    m_active = active;
    observe();
    emit changed();
}

bool RemoteSpeechControls::viewBusy() const
{
    return jsonMemberAs<bool>(m_view, "busy") == true;
}

std::optional<QString> RemoteSpeechControls::readableText() const
{
    return viewBusy() ? std::nullopt : lastAssistantText(m_view);
}

void RemoteSpeechControls::observe()
{
    // Has to be worked out before the policy is asked: on a change from conversation A to B the
    // policy still holds A here, and the call below moves it to B.
    const bool leaving = !m_active || m_policy.scope() != m_scopeKey || viewBusy();
    if (leaving && speaking())
        stopSpeech();
    // The task is dropped, and the speech goes on by itself; `say` puts a failure into its status
    // instead of throwing.
    if (const std::optional<QString> text = m_policy.observe(m_scopeKey, m_view, m_active, autoRead()))
        QCoro::Task<> saying = speech().say(*text);
}

void RemoteSpeechControls::autoReadSwitched()
{
    // The reply shown now counts as read; the empty scope also stops speech that is running.
    m_policy.reset();
    observe();
}

void RemoteSpeechControls::saveFailed()
{
    stopSpeech();
}

} // namespace brevanta
