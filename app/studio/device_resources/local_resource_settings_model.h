#pragma once

#include "app/common/json.h"
#include "app/resources/device_resources.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace brevanta {

// The logic of the card «Доступ к этому компьютеру»: whether other trusted devices may play voice
// messages here and which folders they may browse. One change at a time; every change reads the
// settings file again and writes it whole, so keys another screen wrote meanwhile survive.
class LocalResourceSettingsModel : public QObject
{
    Q_OBJECT

public:
    using Action = std::function<QCoro::Task<>()>;

    struct Root
    {
        QString name;
        QString path;
    };

    // The settings of the link's current account scope are read through `resources`' local store.
    explicit LocalResourceSettingsModel(DeviceResources resources, QObject *parent = nullptr);
    ~LocalResourceSettingsModel() override;

    const Json &settings() const { return m_settings; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &message() const { return m_message; }
    bool voiceMessages() const;
    std::vector<Root> roots() const;

    // Reads the settings again.
    QCoro::Task<> refresh();
    // Runs one change, then reads the settings again; its failure goes to message().
    QCoro::Task<> change(Action action);
    // The actions of the card's controls.
    QCoro::Task<> setVoiceMessages(bool enabled);
    QCoro::Task<> removeRoot(QString path);
    // Asks for a folder with the desktop's folder chooser and grants it; a cancel changes nothing.
    QCoro::Task<> allowFolder();

    static const QString heading;
    static const QString headingSubtitle;
    static const QString voiceLabel;
    static const QString voiceSubtitle;
    static const QString removeTooltip;
    static const QString allowLabel;
    static const QString chooserTitle;

signals:
    void changed();

private:
    DeviceResources m_resources;
    Json m_settings;
    bool m_busy = false;
    std::optional<QString> m_message;
};

} // namespace brevanta
