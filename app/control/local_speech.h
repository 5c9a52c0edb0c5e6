#pragma once

#include "app/common/clock.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace brevanta {

// Reads a text aloud on this computer: Piper from the voice runtime folder "tts" of the data
// directory makes a WAV file in a fresh "reply-" folder under the profile's "tts-audio", and
// paplay plays it. One run at a time: every say stops the run before it. A change notifier.
class LocalSpeech : public QObject
{
    Q_OBJECT

public:
    explicit LocalSpeech(QString profileDirectory, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~LocalSpeech() override;

    // Speaks `text` after stopping any current run. Never fails: a failure ends in `status`.
    QCoro::Task<> say(QString text);
    // Ends the current run: its program gets SIGTERM, and SIGKILL 2 s later if still running.
    QCoro::Task<> stop();
    // No notification after this; the current run is stopped.
    void dispose();

    bool speaking() const { return m_speaking; }
    // The last message for the user, until the next say.
    const std::optional<QString> &status() const { return m_status; }

signals:
    void changed();

private:
    QString runtimeDirectory() const;
    QString piperProgram() const;
    void validate() const;
    QString makeRunFolder() const;
    QCoro::Task<> synthesizeAndPlay(QString cleaned, QString runFolder, quint64 generation);
    QCoro::Task<> execute(QString program, QStringList arguments, QByteArray input, std::chrono::milliseconds limit,
                          quint64 generation);
    bool current(quint64 generation) const { return generation == m_generation && !m_disposed; }
    void notify();

    const QString m_profileDirectory;
    Clock &m_clock;
    QPointer<QProcess> m_process;
    quint64 m_generation = 0;
    bool m_disposed = false;
    bool m_speaking = false;
    std::optional<QString> m_status;
};

} // namespace brevanta
