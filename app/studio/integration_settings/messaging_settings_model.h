#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace brevanta {

class MessagingLocalApi;

// The logic of the page «Мессенджеры и разрешения» over the local messaging service: the last
// status and outbox, the permission form with its recipient list, the document search, the staged
// file, the page's eight text fields, and every action, one at a time through run(), with its
// failure in error(). A quiet refresh every 3 s keeps the status and outbox fresh; it leaves
// unsaved edits of the form alone.
class MessagingSettingsModel : public QObject
{
    Q_OBJECT

public:
    enum class Field { ApiId, ApiHash, Phone, Code, Password, Recipient, Message, Search };
    static constexpr int fieldCount = 8;

    // The seven permissions, in the order the save request sends them.
    static const std::array<const char *, 7> permissionKeys;
    static constexpr std::chrono::seconds refreshPeriod{3};
    static constexpr qint64 largestFile = 26'214'400;

    static const QString pageTitle;
    static const QString linkTitle;
    static const QString linkSubtitle;
    static const QString unsavedText;
    static const QString fileTooLargeText;
    static const QString passwordText;
    // The texts of the screen.
    static const QString introduction;
    static const QString startLabel;
    static const QString refreshLabel;
    static const QString qrHeading;
    static const QString qrStep1;
    static const QString qrStep2;
    static const QString qrStep3;
    static const QString appWarning;
    static const QString appGroupLabel;
    static const QString apiIdLabel;
    static const QString apiHashLabel;
    static const QString appHelp;
    static const QString connectTelegramLabel;
    static const QString newQrLabel;
    static const QString phoneFallback;
    static const QString phoneLabel;
    static const QString codeRequestLabel;
    static const QString codeLabel;
    static const QString passwordLabel;
    static const QString loginLabel;
    static const QString connectWhatsappLabel;
    static const QString permissionsHeading;
    static const QString contactsReadTitle;
    static const QString sendTextTitle;
    static const QString sendFileTitle;
    static const QString historyReadTitle;
    static const QString historyReadSubtitle;
    static const QString downloadFilesTitle;
    static const QString downloadFilesSubtitle;
    static const QString anyRecipientTitle;
    static const QString confirmationTitle;
    static const QString confirmationSubtitle;
    static const QString telegramRecipientLabel;
    static const QString whatsappRecipientLabel;
    static const QString resolveLabel;
    static const QString contactsLabel;
    static const QString removeRecipientTooltip;
    static const QString searchHeading;
    static const QString searchChatLabel;
    static const QString searchLabel;
    static const QString searchButtonLabel;
    static const QString downloadTooltip;
    static const QString saveLabel;
    static const QString revokeLabel;
    static const QString signOutLabel;
    static const QString sendHeading;
    static const QString sendRecipientLabel;
    static const QString messageLabel;
    static const QString chooseFileLabel;
    static const QString prepareLabel;
    static const QString outboxHeading;
    static const QString confirmLabel;
    static const QString contactsDialogTitle;
    static const QString noContactsText;
    static const QString whatsappNote;
    static const QString searchNote;
    static const QString anyRecipientSubtitle;

    using ChooseFile = std::function<QCoro::Task<std::optional<QString>>()>;
    // Shows the contacts found and answers the one the user chose, or none.
    using PickContact = std::function<QCoro::Task<std::optional<JsonObject>>(JsonArray items)>;

    // Runs one refresh at once and then a quiet one every 3 s.
    explicit MessagingSettingsModel(QString directory, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~MessagingSettingsModel() override;

    void setChooseFile(ChooseFile choose) { m_chooseFile = std::move(choose); }
    void setPickContact(PickContact pick) { m_pickContact = std::move(pick); }

    // The screen closed: the timer stops, and actions still running change nothing shown.
    void close();
    bool shown() const { return m_shown; }

    const QString &messenger() const { return m_messenger; }
    bool telegram() const { return m_messenger == QLatin1String("telegram"); }
    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    const Json &status() const { return m_status; }
    const JsonArray &outbox() const { return m_outbox; }
    // The selected messenger's saved record and login state, empty when the status has none.
    Json account() const;
    Json provider() const;
    QString providerState() const;
    // The status line of the provider's state.
    QString statusLine() const;
    // The QR image's PNG bytes, when the provider has one.
    std::optional<QByteArray> qrPng() const;

    bool permission(const char *key) const;
    const JsonArray &recipients() const { return m_recipients; }
    const std::optional<QString> &selected() const { return m_selected; }
    bool unsaved() const { return m_unsaved; }
    const std::optional<JsonObject> &staged() const { return m_staged; }
    const JsonArray &results() const { return m_results; }
    const std::optional<QString> &searchChat() const { return m_searchChat; }
    const QString &downloadNotice() const { return m_downloadNotice; }
    const QString &field(Field which) const { return m_fields[size_t(which)]; }

    // What the controls may do now, besides the busy flag.
    bool accountEmpty() const;
    bool canSearch() const;
    bool canDownload() const;
    bool canSend() const;

    // The outbox item's text lines: its route, its text, its file, its state.
    static QStringList outboxLines(const Json &item);
    // A search result's title and its "date · сообщение N" line.
    static std::pair<QString, QString> resultLines(const Json &item);

    // Edits without a request.
    void setField(Field which, const QString &text);
    void setPermission(const char *key, bool on);
    void chooseMessenger(const QString &messenger);
    void removeRecipient(const QString &id);
    void selectRecipient(const QString &id);
    // "Чат для поиска": the selection, and the search results and notice cleared.
    void chooseSearchChat(const QString &id);
    void dropStaged();

    // The guard every action runs in: one at a time, busy meanwhile, its failure in error()
    // unless quiet.
    QCoro::Task<> run(std::function<QCoro::Task<>()> action, bool quiet = false);

    // The page's actions, each through run().
    QCoro::Task<> refresh(bool quiet = false);
    QCoro::Task<> startService();
    QCoro::Task<> connectTelegram();
    QCoro::Task<> newQrCode();
    QCoro::Task<> requestCode();
    QCoro::Task<> login();
    QCoro::Task<> connectWhatsapp();
    QCoro::Task<> permissions();
    QCoro::Task<> revoke();
    QCoro::Task<> signOut();
    QCoro::Task<> resolve();
    QCoro::Task<> findContacts();
    QCoro::Task<> search();
    QCoro::Task<> download(int result);
    QCoro::Task<> chooseFile();
    QCoro::Task<> send();
    QCoro::Task<> confirm(int item);

signals:
    void changed();

private:
    struct Gone
    {
    };

    // One request of an action; throws Gone when the model went meanwhile.
    QCoro::Task<JsonObject> call(QString path, QByteArray method = QByteArrayLiteral("GET"),
                                 std::optional<Json> value = std::nullopt, std::optional<QByteArray> bytes = std::nullopt);
    QCoro::Task<> refreshSteps();
    void loadPermissions();
    // Adds the recipient unless one with its id is listed, selects it, and marks the form unsaved.
    void takeRecipient(const Json &found);
    MessagingLocalApi &api();

    QString m_directory;
    Clock &m_clock;
    std::shared_ptr<MessagingLocalApi> m_api;
    ChooseFile m_chooseFile;
    PickContact m_pickContact;
    bool m_shown = true;
    QString m_messenger = QStringLiteral("telegram");
    bool m_busy = false;
    std::optional<QString> m_error;
    Json m_status = Json::object();
    JsonArray m_outbox;
    std::array<bool, 7> m_permissions{false, false, false, false, false, false, true};
    JsonArray m_recipients;
    std::optional<QString> m_selected;
    bool m_unsaved = false;
    std::optional<JsonObject> m_staged;
    JsonArray m_results;
    std::optional<QString> m_searchChat;
    QString m_downloadNotice;
    std::array<QString, fieldCount> m_fields;
    OwnedTimer m_timer;
};

} // namespace brevanta
