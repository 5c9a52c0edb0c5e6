/*
 * Passes speech changes on to a menu, sends its commands to the speech object, and keeps the
 * automatic reading choice in step with its file. The constructor loads the choice; toggleAuto
 * flips it in memory and announces it first, and saves it last.
 */
#include "app/control/speech_menu_model.h"

#include "app/common/failures.h"
#include "app/control/speech_preference.h"

#include <QPointer>

namespace brevanta {

SpeechMenuModel::SpeechMenuModel(LocalSpeech &speech, QString preferencePath, QString idleInformation)
    : m_speech(speech)
    , m_preferencePath(std::move(preferencePath))
    , m_idleInformation(std::move(idleInformation))
{
    connect(&m_speech, &LocalSpeech::changed, this, &SpeechMenuModel::changed);
    *m_autoRead = loadAutoSpeech(m_preferencePath);
}

QString SpeechMenuModel::information() const
{
    return m_speech.status().value_or(m_idleInformation);
}

void SpeechMenuModel::read()
{
    if (const std::optional<QString> text = readableText())
        QCoro::Task<> saying = m_speech.say(*text);
}

void SpeechMenuModel::stopSpeech()
{
    QCoro::Task<> stopping = m_speech.stop();
}

QCoro::Task<> SpeechMenuModel::toggleAuto()
{
    QPointer<SpeechMenuModel> self(this);
    *m_autoRead = !*m_autoRead;
    autoReadSwitched();
    emit changed();
    // Kept in the coroutine's own frame, because the menu may be destroyed while the stop is
    // awaited. The flag is shared, not copied: a second toggle during the wait changes what gets
    // saved here.
    const std::shared_ptr<bool> autoRead = m_autoRead;
    const QString path = m_preferencePath;
    if (!*autoRead) {
        QCoro::Task<> stopping = m_speech.stop();
        co_await std::move(stopping);
    }
    try {
        saveAutoSpeech(path, *autoRead);
    } catch (const Failure &) {
        *autoRead = false;
        if (self) {
            saveFailed();
            emit changed();
        }
    }
}

} // namespace brevanta
