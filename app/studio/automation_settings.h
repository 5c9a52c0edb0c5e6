#pragma once

#include "app/common/clock.h"
#include "app/studio/automation_settings_model.h"

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace brevanta {

class KelvaroController;

// The list entry that opens the scheduled-jobs page as a full page over the current window.
class AutomationSettingsLink : public QFrame
{
    Q_OBJECT

public:
    AutomationSettingsLink(KelvaroController &controller, Clock &clock = Clock::system(), QWidget *parent = nullptr);

    // Opens the page; the page is shown as a window of its own over this one's.
    QWidget *open();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    KelvaroController &m_controller;
    Clock &m_clock;
};

// The add form: the fields of an AutomationForm, which it creates from; it closes itself once
// the job was created.
class AutomationFormDialog : public QDialog
{
    Q_OBJECT

public:
    AutomationFormDialog(std::unique_ptr<AutomationForm> form, QWidget *parent = nullptr);
    ~AutomationFormDialog() override;

    AutomationForm &form() const { return *m_form; }

private:
    void chooseFirstRun();
    void sync();

    std::unique_ptr<AutomationForm> m_form;
    QLineEdit *m_title;
    QPlainTextEdit *m_prompt;
    QLabel *m_promptCount;
    QPushButton *m_firstRun;
    QLabel *m_error;
};

// The "Задания по расписанию" page: the items of its model in one scrolling list, rebuilt on
// every change.
class AutomationSettings : public QWidget
{
    Q_OBJECT

public:
    AutomationSettings(KelvaroController &controller, Clock &clock = Clock::system(), QWidget *parent = nullptr);

    AutomationSettingsModel &model() const { return *m_model; }
    // Opens the add form, or shows why it cannot be opened; the form, or null.
    AutomationFormDialog *openForm();

private:
    void rebuild();
    QWidget *jobCard(const AutomationItem &item);
    QWidget *runEntry(const AutomationItem &item);
    void showPrompt(const AutomationItem &item);
    void confirmAcknowledge(const QString &runId);

    AutomationSettingsModel *m_model;
    QScrollArea *m_scroll;
};

} // namespace brevanta
