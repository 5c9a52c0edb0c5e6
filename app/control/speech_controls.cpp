/*
 * Speaks a completed reply when `replyCount` differs from `m_sequence`, the count last dealt with,
 * while the project is unchanged, connected and idle. The constructor takes the count it is given
 * as dealt with, so a reply already there is not read.
 */
#include "app/control/speech_controls.h"

#include <QDir>

namespace brevanta {

SpeechControls::SpeechControls(LocalSpeech &speech, const QString &profileDirectory, DesktopReplyState state)
    : SpeechMenuModel(speech, QDir(profileDirectory).filePath(QStringLiteral("reply-speech.json")),
                      QStringLiteral("Локальный русский голос · Тарво. Без облачного синтеза."))
    , m_state(std::move(state))
    , m_sequence(m_state.replyCount)
    , m_watchedProject(m_state.selectedId)
{
}

void SpeechControls::update(DesktopReplyState state)
{
    m_state = std::move(state);
    if (m_state.selectedId != m_watchedProject || !m_state.connected || m_state.busy) {
        m_watchedProject = m_state.selectedId;
        // Replies counted up to here are passed over: if the count goes from 4 to 5 in a busy
        // update, an idle one that still has 5 reads nothing.
        m_sequence = m_state.replyCount;
        if (speaking())
            stopSpeech();
    } else if (m_state.replyCount != m_sequence) {
        // Set before the tests below, so a reply they turn down is not tried again by the next
        // update.
        m_sequence = m_state.replyCount;
        if (autoRead() && m_state.replyProjectId == m_state.selectedId && m_state.replyText)
            QCoro::Task<> saying = speech().say(*m_state.replyText);
    }
    emit changed();
}

std::optional<QString> SpeechControls::readableText() const
{
    return m_state.busy ? std::nullopt : m_state.lastAssistantText;
}

void SpeechControls::autoReadSwitched()
{
    // The reply already there is not read because of the switch.
    m_sequence = m_state.replyCount;
}

} // namespace brevanta
