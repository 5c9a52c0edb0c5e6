#pragma once

#include "app/common/json.h"
#include "app/common/run_turns.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace brevanta {

class KelvaroController;
class NetworkLink;

// The settings and account window of one link, without its widgets: the sign-in and
// registration form and its checks, which blocks and titles show for the link's state, the run
// guard, the tab and section state, and the page's actions. The dialogs come in as asking
// functions. A change notifier: the page redraws on changed(), and on every link notification.
class NetworkPageModel : public QObject
{
    Q_OBJECT

public:
    // The desktop sections, in the tab bar's order.
    enum Section
    {
        Assistant = 0,
        MyNetwork = 1,
        Folders = 2,
        Chats = 3,
        Files = 4,
        Themes = 5,
    };
    // The phone layout's bottom tabs.
    enum PhoneTab
    {
        Conversation = 0,
        PhoneChats = 1,
        PhoneSettings = 2,
        PhoneFiles = 3,
    };
    // What the body shows.
    enum class Body
    {
        PhoneControls,
        Settings,
        AssistantSettings,
        AppearanceGallery,
    };
    // The settings' blocks, in the column's order.
    enum class Block
    {
        ThemesEntry,
        UpdatesCard,
        MessagingLink,
        AccountHeading,
        AccountControls,
        OwnerRecovery,
        ProjectFolders,
        VscodeChats,
        Files,
        SignInCard,
        AccountCard,
        NetworkDevicesEntry,
        NetworkDevicesPanel,
        PairingCard,
        Bridge,
        SignInForm,
        MessageLine,
        PrivacyNote,
    };

    struct Options
    {
        bool phoneLayout = false;
        int initialSection = MyNetwork;
        // Switches back to the local studio view; none: no "Рабочий режим" menu.
        std::function<void()> onShowLocal;
    };

    // The dialogs the page asks through.
    struct Asking
    {
        // "Каталог проектов на компьютере": the trimmed path, none when cancelled.
        std::function<QCoro::Task<std::optional<QString>>()> projectRoot;
        // The sign-out confirmation; true only for its confirming button.
        std::function<QCoro::Task<bool>(bool switching)> leave;
        // "Продолжить исходный чат?" for the folder; true only for "Открыть чат".
        std::function<QCoro::Task<bool>(QString folder)> continueChat;
    };

    static inline const QStringList sectionLabels{QStringLiteral("Помощник"), QStringLiteral("Моя сеть"),
                                                  QStringLiteral("Папки"), QStringLiteral("Чаты"),
                                                  QStringLiteral("Файлы"), QStringLiteral("Варианты оформления")};
    static inline const QStringList tabLabels{QStringLiteral("Разговор"), QStringLiteral("Чаты"),
                                              QStringLiteral("Настройки"), QStringLiteral("Файлы")};
    static inline const QString showLocalTooltip = QStringLiteral("Рабочий режим");
    static inline const QString showLocalItem = QStringLiteral("Локальные чаты этого компьютера");
    static inline const QString accountTooltip = QStringLiteral("Аккаунт ORVENDAL");
    static inline const QString blockedLine = QStringLiteral("Смена аккаунта доступна после завершения задачи.");
    static inline const QString leaveText = QStringLiteral(
        "Будет отключён вход на этом устройстве. Чаты и файлы сохранятся. Вход Codex не изменится. Ключ и доверие к "
        "этому устройству сохранятся при повторном входе в тот же аккаунт.");
    static inline const QString continueTitle = QStringLiteral("Продолжить исходный чат?");
    static inline const QString continueText =
        QStringLiteral("Разговор откроется с прежним контекстом. Kelvaro сможет работать в папке:");
    static inline const QString rootDialogTitle = QStringLiteral("Каталог проектов на компьютере");
    static inline const QString rootDialogField = QStringLiteral("Полный путь к каталогу с проектами");

    NetworkPageModel(NetworkLink &link, KelvaroController &controller, Options options, Asking asking);
    ~NetworkPageModel() override;

    // Listens to the link and, when it is not signed in, starts its restore.
    void start();

    NetworkLink &link() const { return m_link; }
    KelvaroController &controller() const { return m_controller; }
    bool phoneLayout() const { return m_options.phoneLayout; }

    // --- The form's fields and the page's state ---
    QString accountName;
    QString password;
    QString repeatedPassword;
    QString deviceName;
    QString server;
    const std::optional<QString> &message() const { return m_message; }
    bool busy() const { return m_turns.held(); }
    bool registration() const { return m_registration; }
    bool passwordVisible() const { return m_passwordVisible; }
    int phoneTab() const { return m_phoneTab; }
    int desktopSection() const { return m_desktopSection; }

    // --- Title bar, navigation and body ---
    QString title() const;
    bool showsBackButton() const;
    // A back request: true when the page is to close, else it returned to tab 0.
    bool back();
    bool offersShowLocal() const { return bool(m_options.onShowLocal); }
    bool showLocalEnabled() const;
    void showLocal() const;
    bool showsBottomNavigation() const;
    Body body() const;
    // PhoneControls' section for the phone tab.
    int phoneControlsSection() const;
    void selectTab(int tab);
    void selectSection(int section);

    // --- Settings ---
    std::vector<Block> blocks() const;
    QString accountHeading() const;
    std::optional<QString> introduction() const;
    QString accountNameShown() const;
    bool leaveEnabled() const;
    bool accountChangeBlocked() const;
    QString bridgeStatus() const;
    QString bridgeSwitchLabel() const;
    QString serverLine() const;
    std::optional<QString> messageLine() const;
    QStringList projectRoots() const;
    // The identity of the owner-recovery card: a new one gives a fresh card.
    QString recoveryIdentity() const;
    // The identity of the VS Code chat list: a change of account or network gives a fresh list.
    QString vscodeIdentity() const;
    // A chat may be continued: the agent is connected and signed in.
    bool offersContinue() const;
    // The snapshot the chat list shows.
    Json vscodeSnapshot() const;
    bool offersFileExchange() const;
    // The last failure of the received-files pass.
    std::optional<QString> fileError() const;

    // --- Form ---
    QString nameHint() const;
    std::optional<QString> passwordHint() const;
    QString submitLabel() const;
    QString visibilityTooltip() const;
    void setRegistration(bool registration);
    void togglePasswordVisible();

    // --- Actions ---
    // The page's run guard: busy while `action` runs; its failure becomes the page message. One run
    // holds the page at a time: a person's action asked for meanwhile waits for its turn.
    QCoro::Task<> run(std::function<QCoro::Task<>()> action);
    QCoro::Task<> submit();
    QCoro::Task<> addRoot();
    QCoro::Task<> leaveAccount(bool switching);
    QCoro::Task<> refreshFolders();
    QCoro::Task<> refreshChats();
    QCoro::Task<> toggleBridge();
    QCoro::Task<> refreshDevices();
    // The refresh the page starts on its own: it leaves the message a person's action left.
    QCoro::Task<> refreshDevicesPeriodically();
    void openNetworkAccount();
    // The continuation handed to the VS Code chat list; its failure goes back to the list.
    QCoro::Task<bool> continueVscodeChat(Json chat);

signals:
    void changed();
    // The account anchor should scroll into view.
    void accountRequested();

private:
    // Who started a run: a periodic one keeps the message a person's run left.
    enum class Starter { Person, Period };

    QCoro::Task<> runAs(Starter starter, std::function<QCoro::Task<>()> action);
    QCoro::Task<> signIn();
    bool signedIn() const;

    NetworkLink &m_link;
    KelvaroController &m_controller;
    Options m_options;
    Asking m_asking;
    std::optional<QString> m_message;
    Starter m_messageStarter = Starter::Person;
    RunTurns m_turns;
    bool m_registration = false;
    bool m_passwordVisible = false;
    int m_phoneTab = Conversation;
    int m_desktopSection = MyNetwork;
};

} // namespace brevanta
