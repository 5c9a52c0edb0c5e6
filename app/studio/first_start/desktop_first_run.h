/*
 * Declares a two-step window that keeps pointers to the widgets it updates later. The constructor
 * builds both steps and sets the pointers, and sync() then copies the model's state into the
 * widgets after each change. Callers hand in the submit action and otherwise work through the
 * model or the widget getters.
 */
#pragma once

#include "app/studio/first_start/desktop_first_run_model.h"

#include <QWidget>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;

namespace brevanta {

// The first-run screen: a title bar and one centred column, at most 720 pixels wide, that shows
// the language step or the choice of this computer's use. Its logic is DesktopFirstRunModel.
class DesktopFirstRun : public QWidget
{
    Q_OBJECT

public:
    explicit DesktopFirstRun(DesktopFirstRunModel::Submit submit, QWidget *parent = nullptr);

    DesktopFirstRunModel *model() const { return m_model; }
    // The getters return child widgets that belong to this screen, so callers must not delete them
    // or keep them beyond its life.
    QPushButton *continueButton() const { return m_continue; }
    QRadioButton *assistantChoice() const { return m_assistant; }
    QRadioButton *controlChoice() const { return m_control; }
    QCheckBox *fullAccessBox() const { return m_fullAccess; }
    QPushButton *submitButton() const { return m_submit; }
    QPushButton *backButton() const { return m_back; }
    QLabel *errorLabel() const { return m_error; }

private:
    QWidget *buildTitleBar();
    QWidget *buildLanguageStep();
    QWidget *buildUseStep();
    QFrame *choiceCard(QRadioButton *choice, const QString &subtitle);
    void sync();

    DesktopFirstRunModel *m_model;
    // The step drawn last. No step is -1, so the first sync() sees a change and sets the focus.
    int m_shownStep = -1;
    QLabel *m_heading = nullptr;
    QWidget *m_languageStep = nullptr;
    QWidget *m_useStep = nullptr;
    QPushButton *m_continue = nullptr;
    QRadioButton *m_assistant = nullptr;
    QRadioButton *m_control = nullptr;
    QFrame *m_assistantCard = nullptr;
    QFrame *m_controlCard = nullptr;
    QLabel *m_controlNote = nullptr;
    QWidget *m_assistantBlock = nullptr;
    QCheckBox *m_fullAccess = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_submit = nullptr;
    QPushButton *m_back = nullptr;
};

} // namespace brevanta
