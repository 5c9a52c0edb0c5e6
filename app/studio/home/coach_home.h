#pragma once

#include "app/common/clock.h"
#include "app/studio/home/home_model.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace brevanta {

class ControllerVscodeChats;
class ConversationPane;
class DesktopSharedConversation;
class DesktopSharedConversationModel;
class KelvaroController;
class LearningView;
class NetworkLink;
class ProjectSidebar;
class ProjectSidebarModel;
class ResultPanel;
class WorkspacePanels;

// The studio home screen: the top bar with the two segments and the five actions, the connection
// card while the agent is not usable, the notice line, the explanatory strip and the three work
// panes, inside the switch to the network's shared conversation. Narrower than 900 pixels the
// chat list is a drawer. It lives in a PageStack, on which its actions push their pages.
class CoachHome : public QWidget
{
    Q_OBJECT

public:
    // `link`: the link the setup screen signed in with, or null to make one.
    CoachHome(KelvaroController &controller, std::unique_ptr<NetworkLink> link, Clock &clock = Clock::system(),
              HomeModel::UrlOpener opener = {},
              const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(), QWidget *parent = nullptr);
    ~CoachHome() override;

    HomeModel &model() const { return *m_model; }
    DesktopSharedConversationModel &shared() const { return *m_sharedModel; }
    ConversationPane *conversation() const { return m_conversation; }
    ResultPanel *resultPanel() const { return m_result; }
    ProjectSidebarModel &sidebar() const { return *m_sidebar; }
    // The pane's navigation and the drawer's.
    ProjectSidebar *navigation() const { return m_navigation; }
    ProjectSidebar *drawerNavigation() const { return m_drawerNavigation; }
    // Makes the course trainer that "Открыть дополнительные тренажёры и памятки" pushes over the home.
    void setTrainer(std::function<QWidget *()> makeTrainer) { m_makeTrainer = std::move(makeTrainer); }
    // The "Учиться" segment's page; null until the segment is first opened.
    LearningView *learning() const { return m_learning; }
    bool drawerOpen() const;
    void openDrawer();
    void closeDrawer();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildStudio();
    QWidget *buildTopBar();
    QWidget *buildStrip();
    ProjectSidebar *buildNavigation();
    void openChatSettings();
    void openProjectInfo();
    void openTrainer();
    void redraw();
    void redrawConnection();
    void redrawNotice();
    void applyWidth();
    // Pushes the network page of the home's link on a desktop section.
    void pushNetworkPage(int section);
    void pushDocuments();

    KelvaroController &m_controller;
    Clock &m_clock;
    std::unique_ptr<HomeModel> m_model;
    std::unique_ptr<DesktopSharedConversationModel> m_sharedModel;
    std::unique_ptr<ControllerVscodeChats> m_vscodeChats;
    std::unique_ptr<ProjectSidebarModel> m_sidebar;
    DesktopSharedConversation *m_shared = nullptr;
    QWidget *m_topBar = nullptr;
    QLabel *m_brand = nullptr;
    std::vector<QToolButton *> m_segments;
    QWidget *m_barVersion = nullptr;
    QWidget *m_versionStrip = nullptr;
    QToolButton *m_settings = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_connectionSlot = nullptr;
    QString m_connectionState;
    QWidget *m_noticeSlot = nullptr;
    std::optional<QString> m_noticeShown;
    QWidget *m_strip = nullptr;
    WorkspacePanels *m_panels = nullptr;
    ConversationPane *m_conversation = nullptr;
    ResultPanel *m_result = nullptr;
    ProjectSidebar *m_navigation = nullptr;
    ProjectSidebar *m_drawerNavigation = nullptr;
    LearningView *m_learning = nullptr;
    std::function<QWidget *()> m_makeTrainer;
    QWidget *m_drawer = nullptr;
    int m_appliedWidth = -1;
};

} // namespace brevanta
