#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/design/kit/settings_link_row.h"
#include "app/studio/integration_settings/messaging_settings_model.h"

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <map>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace brevanta {

// The screen «Мессенджеры и разрешения»: connects this user's Telegram and WhatsApp accounts to
// the local messaging service, grants its seven-day permissions with the allowed recipients, finds
// documents in Telegram chats, prepares sends and confirms those waiting. Lays out what its model
// says and forwards the presses; `directory` is "messaging" in the data directory.
class MessagingSettings : public QWidget
{
    Q_OBJECT

public:
    explicit MessagingSettings(const QString &directory, Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~MessagingSettings() override;

    MessagingSettingsModel *model() const { return m_model; }

private:
    void redraw();
    void redrawRecipients();
    void redrawResults();
    void redrawOutbox();
    void fillCombo(QComboBox *combo, bool withId);
    QLineEdit *addField(QVBoxLayout *column, MessagingSettingsModel::Field field, const QString &label, bool hidden = false);
    // Adds `control` (a check box or a switch) for the permission `key`, with the subtitle under its title.
    QCheckBox *addPermission(QVBoxLayout *column, const char *key, QCheckBox *control, const QString &subtitle = {});
    QCoro::Task<std::optional<JsonObject>> pickContact(JsonArray items);

    MessagingSettingsModel *m_model;
    QWidget *m_content;
    QLabel *m_error;
    QPushButton *m_telegramChoice;
    QPushButton *m_whatsappChoice;
    QLabel *m_status;
    QWidget *m_telegram;
    QLabel *m_appWarning;
    QToolButton *m_appToggle;
    QWidget *m_appGroup;
    QPushButton *m_newQr;
    QLabel *m_telegramQr;
    QWidget *m_whatsapp;
    QLabel *m_whatsappQr;
    std::map<std::string, QCheckBox *> m_permissions;
    std::map<std::string, QWidget *> m_telegramOnly;
    QLabel *m_recipientLabel;
    QVBoxLayout *m_recipientRows;
    QWidget *m_search;
    QComboBox *m_searchChat;
    QPushButton *m_searchButton;
    QVBoxLayout *m_resultRows;
    QLabel *m_notice;
    QPushButton *m_save;
    QPushButton *m_revoke;
    QWidget *m_sendRecipient;
    QComboBox *m_sendChat;
    QWidget *m_staged;
    QLabel *m_stagedName;
    QPushButton *m_prepare;
    QVBoxLayout *m_outboxRows;
    std::map<MessagingSettingsModel::Field, QLineEdit *> m_fields;
    // What the rebuilt parts show now.
    Json m_drawnRecipients;
    Json m_drawnResults;
    Json m_drawnOutbox;
    bool m_drawnBusy = false;
    bool m_drawnDownload = false;
    std::optional<QByteArray> m_drawnQr;
    bool m_appGroupTouched = false;
    // The control that had the focus when an action began, given it back afterwards.
    QPointer<QWidget> m_focus;
};

// The settings-list row "Telegram и WhatsApp" that opens the screen on the data folder's
// messaging directory `directory`, over the window's page stack.
class MessagingSettingsLink : public SettingsLinkRow
{
    Q_OBJECT

public:
    explicit MessagingSettingsLink(QString directory, QWidget *parent = nullptr);

protected:
    QWidget *makePage() const override;

private:
    QString m_directory;
};

} // namespace brevanta
