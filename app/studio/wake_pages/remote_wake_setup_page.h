#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace brevanta {

class NetworkLink;
class RemoteWakeSetupPageModel;

// The page «Удалённый запуск · …» of a computer of the network under its own title bar, whose
// title follows the page's validity: the check button, a progress bar while a check or test runs,
// the status and error lines, and once a path is found the rows of the chain with a button per
// offered test. While busy, back does not close it.
class RemoteWakeSetupPage : public QWidget
{
    Q_OBJECT

public:
    // Takes `model`; its questions are asked in dialogs over this page.
    explicit RemoteWakeSetupPage(RemoteWakeSetupPageModel *model, QWidget *parent = nullptr);

    RemoteWakeSetupPageModel *model() const { return m_model; }

    // Opens the page for `computerId` over the stack `from` is in.
    static void open(QWidget *from, NetworkLink &link, const QString &computerId, const QString &computerName);
    // Opens the page of `model`, which it takes, over the stack `from` is in; outside a stack the model goes.
    static void open(QWidget *from, RemoteWakeSetupPageModel *model);

private:
    void redraw();
    void redrawPlan();

    RemoteWakeSetupPageModel *m_model;
    QLabel *m_title;
    QPushButton *m_check;
    QProgressBar *m_bar;
    QLabel *m_status;
    QLabel *m_error;
    QLabel *m_changed;
    QVBoxLayout *m_plan;
};

} // namespace brevanta
