#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace brevanta {

class DesktopRecorder;
class DesktopVoiceService;
class NetworkLink;

// The page "Разрешения этого компьютера", without a window: whether this computer's folder and
// voice permissions may be set here, the microphone test's dictation service, and opening the
// desktop's sound settings, whose last failure stays shown while the page is open.
class LocalDeviceAccessModel : public QObject
{
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("Разрешения этого компьютера");
    static inline const QString intro = QStringLiteral(
        "Доступ к папкам и приёму голоса задаётся на этом компьютере. Полный доступ в чате не заменяет эти настройки.");
    static inline const QString confirmedComputerText = QStringLiteral(
        "Папки и приём голоса доступны на подтверждённом компьютере-исполнителе. Пульт не выдаёт себе эти права.");
    static inline const QString microphoneTitle = QStringLiteral("Проверка микрофона");
    static inline const QString microphoneSubtitle
        = QStringLiteral("Запись и распознавание добавят текст ниже. Поручение помощнику не отправляется.");
    static inline const QString testTextLabel = QStringLiteral("Текст проверки микрофона");
    static inline const QString soundSettingsLabel = QStringLiteral("Открыть настройки микрофона");

    explicit LocalDeviceAccessModel(NetworkLink &link, QObject *parent = nullptr);
    ~LocalDeviceAccessModel() override;

    NetworkLink &link() const { return m_link; }
    // This computer is trusted and no remote control: its resource settings are offered.
    bool offersResourceSettings() const;
    // The dictation service of the microphone test, made on first use; lives as long as the page.
    std::shared_ptr<DesktopVoiceService> voice();
    // The last failure to open the sound settings; empty when none.
    const QString &failure() const { return m_failure; }

    // Opens the desktop's sound settings; a failure's text stays until the page closes.
    QCoro::Task<> soundSettings();

signals:
    void changed();

private:
    NetworkLink &m_link;
    std::unique_ptr<DesktopRecorder> m_recorder;
    std::shared_ptr<DesktopVoiceService> m_voice;
    QString m_failure;
};

} // namespace brevanta
