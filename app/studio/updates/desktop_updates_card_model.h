#pragma once

#include "app/common/clock.h"
#include "app/studio/updates/desktop_update_service.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace brevanta {

class KelvaroController;

// The card «Обновления приложения»: one update step at a time (check, download, install), the
// status line, and the last handover's result read back every 3 s.
class DesktopUpdatesCardModel : public QObject
{
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("Обновления приложения");
    static inline const QString checkLabel = QStringLiteral("Проверить обновления");
    static inline const QString downloadLabel = QStringLiteral("Скачать обновление");
    static inline const QString installLabel = QStringLiteral("Установить и перезапустить");
    static inline const QString turnNotice = QStringLiteral("Установка недоступна до завершения задания и проверки результата.");

    // `service` is made from the controller's profile and the role when none is given.
    DesktopUpdatesCardModel(KelvaroController &controller, bool remoteOnly, Clock &clock,
                            std::unique_ptr<DesktopUpdateService> service = nullptr);

    // "Установлена 0.27.0+180 · linux"
    static QString installedLine();
    const DesktopUpdateService &service() const { return *m_service; }
    const QString &status() const { return m_status; }
    bool busy() const { return m_busy; }
    bool checkEnabled() const { return !m_busy; }
    // The second button shows only for a known release newer than this one.
    bool offersSecondButton() const;
    QString secondLabel() const;
    bool secondEnabled() const;
    // An agent turn runs, or its outcome is not known yet: no install.
    bool turnBlocks() const;

    QCoro::Task<> checkStep();
    QCoro::Task<> secondStep();
    // Shows the newest handover's result when it changed; silent on every failure.
    void refresh();

signals:
    void changed();

private:
    QCoro::Task<> action(std::function<QCoro::Task<>()> work);
    QCoro::Task<> downloadStep();
    QCoro::Task<> installStep();
    void setStatus(QString status);

    KelvaroController &m_controller;
    std::unique_ptr<DesktopUpdateService> m_service;
    std::optional<DesktopRelease> m_release;
    std::optional<QString> m_archive;
    bool m_busy = false;
    QString m_status = QStringLiteral("Проверка обновлений не выполнялась");
    // The handover result (its file and state) the last refresh saw, so that each result is
    // written into the status once.
    std::optional<std::pair<QString, QString>> m_resultSeen;
    OwnedTimer m_timer;
};

} // namespace brevanta
