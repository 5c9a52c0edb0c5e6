#pragma once

#include "app/studio/first_start/desktop_activation_model.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace brevanta {

class GlyphLabel;

// The screen «Подключение помощника»: its title bar over one centred column, at most 720 pixels
// wide, with the agent's state, the actions of that state and a collapsed help section. It
// redraws on every change of DesktopActivationModel, which holds its logic.
class DesktopActivation : public QWidget
{
    Q_OBJECT

public:
    DesktopActivation(KelvaroController &controller, DesktopActivationModel::Action finish,
                      DesktopActivationModel::OpenAddress open = {}, QWidget *parent = nullptr);

    DesktopActivationModel *model() const { return m_model; }

private:
    QWidget *buildColumn();
    QWidget *buildHelp();
    void redraw();

    DesktopActivationModel *m_model;
    QLabel *m_heading = nullptr;
    GlyphLabel *m_runningIcon = nullptr;
    GlyphLabel *m_stoppedIcon = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_notice = nullptr;
    QPushButton *m_connect = nullptr;
    QPushButton *m_signIn = nullptr;
    QPushButton *m_check = nullptr;
    QLabel *m_readyText = nullptr;
    QPushButton *m_finish = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_helpToggle = nullptr;
    QWidget *m_helpBody = nullptr;
    QLabel *m_help = nullptr;
};

} // namespace brevanta
