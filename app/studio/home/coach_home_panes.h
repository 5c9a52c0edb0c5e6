#pragma once

#include "app/common/json.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace brevanta {

class ConversationMessageList;
class DesktopComposer;
class ElidedLabel;
class HomeModel;
class WorkspacePanelActions;

// The studio's details dialog: the title, the text selectable in a 680-pixel scrolling box and
// "Понятно". Completes when it closes.
QCoro::Task<> showDetails(QWidget *parent, QString title, QString text);

// The card of the agent's first pending request: a question with "Ответить", or an approval
// with "Посмотреть действие", "Разрешить один раз" and "Отклонить".
class RequestCard : public QWidget
{
    Q_OBJECT

public:
    RequestCard(HomeModel &home, Json request, QWidget *parent = nullptr);
    const Json &request() const { return m_request; }

private:
    // The question dialog: one field per question; "Позже" answers nothing.
    void answerQuestions();

    HomeModel &m_home;
    Json m_request;
};

// The conversation pane of the studio home: the header with the project's title and the stop
// action, the folder line, the status chips, the work toggle, the first pending request, the
// message list (or the welcome view) and the composer. The list and the composer stay across
// redraws; the rest follows the controller.
class ConversationPane : public QWidget
{
    Q_OBJECT

public:
    // `openDrawer` opens the chat list when the panes are not docked; `newProject` is the chat
    // list's own "Новая идея".
    ConversationPane(HomeModel &home, std::function<void()> openDrawer, std::function<void()> newProject,
                     QWidget *parent = nullptr);

    void setWide(bool wide);
    // Redraws from the controller; the message list is synced in place.
    void redraw();

    ConversationMessageList *messageList() const { return m_list; }
    DesktopComposer *composer() const { return m_composer; }
    RequestCard *requestCard() const { return m_requestCard; }

private:
    void redrawHeader();
    void redrawRequest();
    void syncMessages();
    QWidget *buildWelcome();

    HomeModel &m_home;
    std::function<void()> m_openDrawer;
    std::function<void()> m_newProject;
    bool m_wide = true;
    ElidedLabel *m_title;
    QWidget *m_headerActions;
    WorkspacePanelActions *m_paneActions = nullptr;
    QToolButton *m_stop;
    QLabel *m_folderLine;
    QWidget *m_chips;
    QWidget *m_workToggleSlot;
    QString m_workToggleState;
    QString m_publicWorkScanned;
    bool m_publicWork = false;
    QWidget *m_requestSlot;
    RequestCard *m_requestCard = nullptr;
    ConversationMessageList *m_list;
    QWidget *m_welcome;
    DesktopComposer *m_composer;
    QString m_listContext;
};

// The result panel of the studio home: whether there is a page to open, the ready-made requests,
// the learning step, the project's files and the agent's actions of the running turn. Redrawn
// only when what it shows changed.
class ResultPanel : public QWidget
{
    Q_OBJECT

public:
    explicit ResultPanel(HomeModel &home, QWidget *parent = nullptr);
    void redraw();

private:
    QString shownState() const;
    void build();

    HomeModel &m_home;
    QVBoxLayout *m_content;
    QString m_shown;
    bool m_filesOpen = true;
    bool m_workOpen = true;
};

} // namespace brevanta
