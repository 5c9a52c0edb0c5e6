#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/host/kelvaro_project.h"
#include "app/integrations/scheduled_job.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brevanta {

class AutomationEngine;
class KelvaroController;

// One entry of the scheduled-jobs page, in page order.
struct AutomationItem
{
    enum class Kind { Introduction, Fault, Error, Unresolved, AddButton, Empty, Job, Heading, Run };

    Kind kind;
    // The line's text; for a job its title, for a run its title and status.
    QString text;
    // A job's state, time, repeat, prompt and chat note, which its card cuts to `cardDetailLines`
    // laid-out lines; a run's time and note.
    QString detail;
    // The job's or run's id.
    QString id;
    // A job's switch.
    bool on = false;
    // Whether the add button or a job's switch can be used; whether a run offers "Проверить".
    bool enabled = false;
    // A job's whole prompt, for its dialog.
    QString prompt;
};

// The add form's state, from its opening until it closes: the chat open when it was opened,
// what the user typed and chose, and the form's own error.
class AutomationForm : public QObject
{
    Q_OBJECT

public:
    static const QString heading;
    static const QString hostNote;
    static const QString titleLabel;
    static const QString promptLabel;
    static const QString firstRunLabel;
    static const QString repeatLabel;
    static const QString onceLabel;
    static const QString hourlyLabel;
    static const QString dailyLabel;
    static const QString costNote;
    static const QString cancelLabel;
    static const QString createLabel;
    static const QString chatChangedText;

    AutomationForm(KelvaroController &controller, Clock &clock, const KelvaroProject &chat);

    // "Чат: " and the chat's title, or its name.
    QString chatLine() const;
    QString title() const { return m_title; }
    QString prompt() const { return m_prompt; }
    // Local time, whole minutes once the user picked it.
    QDateTime firstRun() const { return m_firstRun; }
    std::optional<qint64> intervalSeconds() const { return m_interval; }
    QString error() const { return m_error; }

    // The days the date picker offers: today to 31,536,000 s from now.
    QDate earliestDay() const;
    QDate latestDay() const;

    void setTitle(const QString &title) { m_title = title; }
    void setPrompt(const QString &prompt) { m_prompt = prompt; }
    // That local date, hour and minute, zero seconds.
    void pick(QDate day, QTime time);
    void setInterval(std::optional<qint64> seconds) { m_interval = seconds; }

    // "Создать и включить": true when the job was created and the form may close; otherwise
    // the form's error says why.
    bool create();

signals:
    void changed();

private:
    KelvaroController &m_controller;
    Clock &m_clock;
    const QString m_chatId;
    const QString m_chatName;
    const QString m_threadId;
    QString m_title;
    QString m_prompt;
    QDateTime m_firstRun;
    std::optional<qint64> m_interval;
    QString m_error;
};

// The logic of the "Задания по расписанию" page: the jobs of the controller's engine with their
// state, the run journal, and every page action through one guard that shows its failure. It
// keeps no copy of jobs or runs: items() reads the engine and the controller each time.
class AutomationSettingsModel : public QObject
{
    Q_OBJECT

public:
    // The most lines a job card's detail takes at the card's width.
    static constexpr int cardDetailLines = 3;
    static const QString pageTitle;
    static const QString linkSubtitle;
    static const QString introduction;
    static const QString unresolvedNote;
    static const QString addLabel;
    static const QString emptyNote;
    static const QString journalHeading;
    static const QString unknownTimeText;
    static const QString resultNote;
    static const QString checkLabel;
    static const QString deleteTooltip;
    static const QString closeLabel;
    static const QString acknowledgeHeading;
    static const QString acknowledgeText;
    static const QString acknowledgeCancel;
    static const QString acknowledgeConfirm;
    static const QString noChatText;

    AutomationSettingsModel(KelvaroController &controller, Clock &clock = Clock::system(), QObject *parent = nullptr);

    AutomationEngine &engine() const;
    std::vector<AutomationItem> items() const;
    // The last failed action's text, or none.
    const std::optional<QString> &error() const { return m_error; }

    // The text of a run status.
    static QString status(const QString &runStatus);
    // A job's state from its newest run in `runs` (newest first).
    static QString jobState(const ScheduledJob &job, const JsonArray &runs);
    // Local "yyyy-MM-dd HH:mm".
    static QString time(qint64 micros);
    // "разово" or "каждые N мин".
    static QString repeatText(const ScheduledJob &job);
    // A failure as "kind: message".
    static QString fullDescription(const std::exception &failure);

    // Runs a page action: success clears the error, a failure sets it.
    void perform(const std::function<void()> &action);
    void setEnabled(const QString &jobId, bool on);
    void remove(const QString &jobId);
    // The confirmed acknowledgement of an unknown run.
    void acknowledge(const QString &runId);
    // A fresh add form for the open chat, or none with the page's error set.
    std::unique_ptr<AutomationForm> openForm();

signals:
    void changed();

private:
    bool canAdd() const;
    QString chatNote(const ScheduledJob &job) const;

    QPointer<KelvaroController> m_controller;
    Clock &m_clock;
    std::optional<QString> m_error;
};

} // namespace brevanta
