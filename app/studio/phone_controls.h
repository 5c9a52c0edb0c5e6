#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace brevanta {

class ConversationMessageList;
class NetworkLink;
class PhoneControlsModel;
class PhoneTaskStopModel;
class PhoneWake;

// The remote control's screen ("пульт") over its model: the page of a device not yet trusted, or
// the conversation with the chosen computer (picker, readiness, messages, composer, send or stop),
// and for the other sections the picker with the computer's chats or files.
class PhoneControls : public QWidget
{
    Q_OBJECT

public:
    // Borrows `link` and `wake`; with no `wake`, it wakes through the link's shared wake client.
    PhoneControls(NetworkLink &link, int section, std::function<void()> onOpenNetwork,
                  std::function<void()> onShowConversation, PhoneWake *wake = nullptr, QWidget *parent = nullptr);
    ~PhoneControls() override;

    PhoneControlsModel &model() const { return *m_model; }

private:
    QWidget *untrustedPage();
    QWidget *conversationPage();
    QWidget *sectionPage();
    QWidget *hostRow();

    void redraw();
    void redrawUntrusted();
    void redrawHostPicker();
    void redrawMessages();
    void redrawComposer();
    void redrawLines();
    void openApprovals();
    void openDetails();
    QCoro::Task<> showSavedTask(QString taskId);

    NetworkLink &m_link;
    const int m_section;
    std::function<void()> m_onOpenNetwork;
    std::function<void()> m_onShowConversation;
    std::unique_ptr<PhoneWake> m_ownWake;
    std::unique_ptr<PhoneControlsModel> m_model;
    std::unique_ptr<PhoneTaskStopModel> m_stop;

    QStackedWidget *m_pages = nullptr;
    QWidget *m_untrusted = nullptr;
    QLabel *m_untrustedLogin = nullptr;
    QLabel *m_untrustedDevices = nullptr;
    QComboBox *m_hostPicker = nullptr;
    QLabel *m_badge = nullptr;
    QLabel *m_title = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_wakeLine = nullptr;
    ConversationMessageList *m_list = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_note = nullptr;
    QLabel *m_statusLine = nullptr;
    QPushButton *m_approvals = nullptr;
    QPlainTextEdit *m_composer = nullptr;
    QLabel *m_accessLine = nullptr;
    QLabel *m_attachLine = nullptr;
    QLabel *m_chips = nullptr;
    QPushButton *m_attach = nullptr;
    QPushButton *m_fullAccess = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_stopButton = nullptr;
    QVBoxLayout *m_sectionLines = nullptr;
    QLabel *m_sectionStatus = nullptr;
    QString m_hostKey;
};

} // namespace brevanta
