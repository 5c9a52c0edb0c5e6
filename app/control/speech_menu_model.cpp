#include "app/control/speech_menu_model.h"

#include "app/common/failures.h"
#include "app/control/speech_preference.h"

namespace brevanta {

SpeechMenuModel::SpeechMenuModel(LocalSpeech &speech, QString preferencePath, QString idleInformation)
    : m_speech(speech)
    , m_preferencePath(std::move(preferencePath))
    , m_idleInformation(std::move(idleInformation))
{
    connect(&m_speech, &LocalSpeech::changed, this, &SpeechMenuModel::changed);
    m_autoRead = loadAutoSpeech(m_preferencePath);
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

bool SpeechMenuModel::saveAutoRead()
{
    try {
        saveAutoSpeech(m_preferencePath, m_autoRead);
        return true;
    } catch (const Failure &) {
        m_autoRead = false;
        return false;
    }
}

} // namespace brevanta
