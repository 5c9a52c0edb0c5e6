#pragma once

#include "app/common/json.h"
#include "app/control/reply_speech_policy.h"
#include "app/control/speech_menu_model.h"

namespace brevanta {

// The remote control's speech menu: it reads a computer's newly completed reply aloud with this
// device's own speech while automatic reading is on (remote-reply-speech.json in the profile),
// and stops speech when reading is no longer allowed, the conversation changes or the computer
// starts working.
class RemoteSpeechControls : public SpeechMenuModel
{
    Q_OBJECT

public:
    // `scopeKey` names the watched conversation, `view` is the computer's status view with its
    // "messages" and "busy", and `active` says whether reading is allowed at all.
    RemoteSpeechControls(LocalSpeech &speech, const QString &profileDirectory, QString scopeKey, Json view, bool active);
    ~RemoteSpeechControls() override;

    // A new set of parameters from the screen.
    void setParameters(QString scopeKey, Json view, bool active);

    std::optional<QString> readableText() const override;

private:
    void autoReadSwitched() override;
    void saveFailed() override;
    void observe();
    bool viewBusy() const;

    QString m_scopeKey;
    Json m_view;
    bool m_active;
    ReplySpeechPolicy m_policy;
};

} // namespace brevanta
