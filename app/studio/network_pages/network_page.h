#pragma once

#include "app/common/clock.h"
#include "app/studio/network_pages/network_page_model.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QScrollBar;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace brevanta {

class PageStack;

class SignInForm;

// The settings and account window of one link, in its desktop layout (six sections by a tab bar)
// or its phone layout (four bottom tabs). It draws NetworkPageModel, redraws on every change in
// place, and keeps the embedded screens alive until their identity changes.
class NetworkPage : public QWidget
{
    Q_OBJECT

public:
    NetworkPage(NetworkLink &link, KelvaroController &controller, Clock &clock, NetworkPageModel::Options options,
                QWidget *parent = nullptr);
    ~NetworkPage() override;

    NetworkPageModel &model() { return m_model; }
    // A back request: the phone tabs return to the conversation first; else the page closes when
    // it is a page of the window's stack.
    void requestBack();
    // The widget the account anchor is on now, or null.
    QWidget *accountAnchor() const { return m_anchor; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // A page pushed over another page of the window's stack, which a back request closes.
    PageStack *stackAbove() const;
    void buildFrame();
    // Brings the settings back to where they were scrolled once a momentary shrink of the column is over.
    void keepPlace(QScrollBar &bar);
    void refresh();
    void refreshTitleBar();
    void refreshNavigation();
    void refreshBody();
    void rebuildSettings();
    // The devices panel shown refreshes the link at once and every 15 s while idle; hidden, or
    // its page hidden, it stops.
    void followDevicesPanel();
    void addBlock(NetworkPageModel::Block block);
    // The remote control's identity: one screen per relay, account network and device.
    QString phoneControlsKey() const;
    // The embedded screen under `key`, made by `make` unless it is there from the last build.
    QWidget *kept(const QString &key, const std::function<QWidget *()> &make);
    QWidget *accountCard();
    QWidget *bridgeBlock();
    QWidget *foldersBlock();
    void filesBlock();
    // Adds a block to the settings column; a transient one goes at the next build.
    void place(QWidget *block, bool transient);
    QWidget *privacyNote();
    void scrollToAnchor();
    // Runs the form with the focus held off it, then brings its result into view.
    QCoro::Task<> submitForm();
    // The failure line when there is one, else the account's place, within the page's view.
    void showFormResult();

    QCoro::Task<std::optional<QString>> askProjectRoot();
    QCoro::Task<bool> askLeave(bool switching);
    QCoro::Task<bool> askContinue(QString folder);

    NetworkLink &m_link;
    KelvaroController &m_controller;
    Clock &m_clock;
    NetworkPageModel m_model;

    QLabel *m_title = nullptr;
    QAbstractButton *m_backButton = nullptr;
    QToolButton *m_showLocal = nullptr;
    QTabBar *m_tabs = nullptr;
    QWidget *m_bottomNavigation = nullptr;
    std::vector<QAbstractButton *> m_tabButtons;
    QStackedWidget *m_body = nullptr;
    QScrollArea *m_settingsScroll = nullptr;
    QWidget *m_settings = nullptr;
    QVBoxLayout *m_settingsColumn = nullptr;
    SignInForm *m_form = nullptr;
    QPointer<QWidget> m_anchor;
    QPointer<QWidget> m_messageLine;
    // Embedded screens by identity, and those the current build used.
    std::map<QString, QPointer<QWidget>> m_kept;
    std::vector<QString> m_usedKeys;
    // What the current build made and the next one drops.
    std::vector<QPointer<QWidget>> m_transient;
    // Runs while the devices panel is shown.
    OwnedTimer m_devicesTimer;
    bool m_devicesPanelBuilt = false;
    bool m_privacyOpen = false;
    // Where the settings were scrolled before the column shrank below it, until it grows back or
    // the person scrolls.
    std::optional<int> m_placeKept;
};

} // namespace brevanta
