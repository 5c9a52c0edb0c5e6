#pragma once

#include "app/common/clock.h"
#include "app/design/kit/settings_link_row.h"
#include "app/studio/integration_settings/automation_settings_model.h"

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
class QToolButton;

namespace brevanta {

class KelvaroController;

// The list entry that opens the scheduled-jobs page on the window's page stack.
class AutomationSettingsLink : public SettingsLinkRow
{
    Q_OBJECT

public:
    AutomationSettingsLink(KelvaroController &controller, Clock &clock = Clock::system(), QWidget *parent = nullptr);

protected:
    QWidget *makePage() const override;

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

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *jobCard(const AutomationItem &item);
    QWidget *runEntry(const AutomationItem &item);
    void showPrompt(const AutomationItem &item);
    void confirmAcknowledge(const QString &runId);

    AutomationSettingsModel *m_model;
    QToolButton *m_back;
    QScrollArea *m_scroll;
};

} // namespace brevanta
