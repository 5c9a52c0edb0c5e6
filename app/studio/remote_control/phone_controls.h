#pragma once

#include "app/studio/home/workspace_layout.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace brevanta {

class ConversationMessageList;
class ConversationSidebar;
class EarlierHistoryButton;
class KeyedSlot;
class NetworkLink;
class PhoneChatCatalogue;
class PhoneControlsModel;
class PhoneTaskStopModel;
class PhoneWake;
class RemoteSpeechControls;
class UsageAccounting;
class WorkspacePanelActions;
class WorkspacePanels;
struct PhoneScreenValues;

// The remote control's screen ("пульт") over its model: the page of a device not yet trusted, or
// the conversation with the chosen computer (chat list as docked pane or drawer, picker,
// readiness, messages, composer, send or stop), and for the other sections the picker with the
// computer's chats or its resources and files. Controls that other code finds carry their key as
// object name; a keyed control is made afresh when its key changes.
class PhoneControls : public QWidget
{
    Q_OBJECT

public:
    // Borrows `link` and `wake`; with no `wake`, it wakes through the link's shared wake client.
    PhoneControls(NetworkLink &link, int section, std::function<void()> onOpenNetwork,
                  std::function<void()> onShowConversation, PhoneWake *wake = nullptr, QWidget *parent = nullptr);
    ~PhoneControls() override;

    PhoneControlsModel &model() const { return *m_model; }
    WorkspaceLayout &workspace() { return m_workspace; }
    // Shows another section with the same model, so the choice of computer and chat stays.
    void setSection(int section);

    bool drawerOpen() const;
    void openDrawer();
    void closeDrawer();
    // The details sheet over the screen.
    void openDetails();
    void openApprovals();
    // Puts the details of this moment into `content`, in `sheet`, which it draws again after its
    // own model and full-access changes.
    void fillDetails(QVBoxLayout &content, QWidget *sheet);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    PhoneScreenValues values() const;
    ConversationKey workKey() const;

    // Frame and pages (phone_controls.cpp).
    QWidget *untrustedPage();
    QWidget *sectionPage();
    // Puts the computer picker at the top of the section shown.
    void placeHostPicker();
    QComboBox *hostPicker();
    QPushButton *readinessBadge();
    ConversationSidebar *sidebar();
    QCoro::Task<bool> readHistory(Json row);
    void redraw();
    void redrawUntrusted();
    void redrawHostPicker(const PhoneScreenValues &values);
    void redrawBadge(const PhoneScreenValues &values);
    void redrawSidebars(const PhoneScreenValues &values);
    void redrawSection(const PhoneScreenValues &values);
    void applyForm(const PhoneScreenValues &values);

    // The conversation page (phone_controls_conversation.cpp).
    QWidget *conversationPage();
    QWidget *conversationHeader();
    QWidget *messageArea();
    QWidget *composerPanel();
    QWidget *controlRow();
    ConversationMessageList *messageList();
    void redrawHeader(const PhoneScreenValues &values);
    void redrawMessages(const PhoneScreenValues &values);
    void redrawComposer(const PhoneScreenValues &values);
    void redrawControls(const PhoneScreenValues &values);
    void redrawChips();
    // Slides the list to its newest end, as the arrow button asks.
    void toLatest();
    // Jumps there when another conversation is shown; the pages still loading are followed.
    void jumpToNewest();

    // Sheets (phone_controls_sheets.cpp).
    QWidget *savedTaskRow(QWidget *sheet);
    // Shows the saved task's text while `sheet`, which asked for it, is still shown.
    QCoro::Task<> showSavedTask(QString taskId, QPointer<QWidget> sheet);

    NetworkLink &m_link;
    int m_section;
    std::function<void()> m_onOpenNetwork;
    std::function<void()> m_onShowConversation;
    std::unique_ptr<PhoneWake> m_ownWake;
    std::unique_ptr<PhoneControlsModel> m_model;
    std::unique_ptr<PhoneTaskStopModel> m_stop;
    UsageAccounting *m_usage = nullptr;
    WorkspaceLayout m_workspace;
    std::unique_ptr<PhoneChatCatalogue> m_chats;
    std::unique_ptr<RemoteSpeechControls> m_speech;

    QStackedWidget *m_pages = nullptr;
    QWidget *m_untrusted = nullptr;
    QWidget *m_conversationPage = nullptr;
    QWidget *m_sectionPage = nullptr;
    QLabel *m_untrustedLogin = nullptr;
    QLabel *m_untrustedIntro = nullptr;
    QVBoxLayout *m_untrustedDevices = nullptr;
    QString m_untrustedState;

    KeyedSlot *m_hostSlot = nullptr;
    QPushButton *m_badge = nullptr;
    QString m_badgeCode;

    // Section 0.
    WorkspacePanels *m_panels = nullptr;
    QVBoxLayout *m_outer = nullptr;
    QWidget *m_drawer = nullptr;
    ConversationSidebar *m_paneSidebar = nullptr;
    ConversationSidebar *m_drawerSidebar = nullptr;
    QWidget *m_headerTop = nullptr;
    QHBoxLayout *m_headerTopRow = nullptr;
    QHBoxLayout *m_headerTitleRow = nullptr;
    QLabel *m_title = nullptr;
    WorkspacePanelActions *m_paneActions = nullptr;
    KeyedSlot *m_workToggle = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_wakeLine = nullptr;
    QLabel *m_fragmentLine = nullptr;
    QLabel *m_empty = nullptr;
    KeyedSlot *m_listSlot = nullptr;
    QWidget *m_earlierEdge = nullptr;
    EarlierHistoryButton *m_earlier = nullptr;
    QPushButton *m_newer = nullptr;
    QToolButton *m_latest = nullptr;
    QLabel *m_note = nullptr;
    QPushButton *m_statusLine = nullptr;
    QPushButton *m_approvals = nullptr;
    QPlainTextEdit *m_composer = nullptr;
    QLabel *m_accessLine = nullptr;
    QProgressBar *m_attachBar = nullptr;
    QLabel *m_attachLine = nullptr;
    QWidget *m_chips = nullptr;
    QString m_chipsState;
    QPushButton *m_attach = nullptr;
    QToolButton *m_fullAccess = nullptr;
    QToolButton *m_speechButton = nullptr;
    KeyedSlot *m_voiceSlot = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_stopButton = nullptr;
    bool m_compact = false;
    bool m_wide = false;

    // Sections 1 and 2.
    QVBoxLayout *m_sectionColumn = nullptr;
    QLabel *m_sectionStatus = nullptr;
    KeyedSlot *m_sectionSlot = nullptr;
    Json m_sectionData;
};

} // namespace brevanta
