#pragma once

#include "app/control/local_speech.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace brevanta {

// What the speech menu shows and does, on a computer and on a remote control alike: a stop button
// while speaking, else a menu to read the last reply and to switch automatic reading, whose
// choice is kept in a preference file. A change notifier; it redraws on every change of speech.
class SpeechMenuModel : public QObject
{
    Q_OBJECT

public:
    static inline const QString stopTooltip = QStringLiteral("Остановить озвучку");
    static inline const QString menuTooltip = QStringLiteral("Голос ответа: прочитать и настроить");
    static inline const QString readLabel = QStringLiteral("Прочитать ответ");
    static inline const QString autoLabel = QStringLiteral("Автоматически читать новые ответы");

    SpeechMenuModel(LocalSpeech &speech, QString preferencePath, QString idleInformation);

    bool speaking() const { return m_speech.speaking(); }
    bool autoRead() const { return *m_autoRead; }
    // The reply "Прочитать ответ" reads; nothing while the agent works or there is no reply.
    virtual std::optional<QString> readableText() const = 0;
    // The speech's last message, else what the menu says about reading aloud here.
    QString information() const;

    void read();
    void stopSpeech();
    // Switches automatic reading and saves the choice, once speech has stopped when reading was
    // turned off; the save happens even when the menu closed meanwhile. A failed save leaves it off.
    QCoro::Task<> toggleAuto();

signals:
    void changed();

protected:
    LocalSpeech &speech() { return m_speech; }

private:
    // What each menu does at once when automatic reading was switched, before the choice is saved.
    virtual void autoReadSwitched() = 0;
    // What each menu does when the choice could not be saved.
    virtual void saveFailed() {}

    LocalSpeech &m_speech;
    const QString m_preferencePath;
    const QString m_idleInformation;
    // Shared with a save still waiting for speech to stop, which may outlive the menu.
    std::shared_ptr<bool> m_autoRead = std::make_shared<bool>(false);
};

} // namespace brevanta
