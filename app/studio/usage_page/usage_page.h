#pragma once

#include <QDateTime>
#include <QWidget>

#include <optional>

class QScrollArea;

namespace brevanta {

class UsageAccounting;
class UsagePageModel;

// The page «Расход ИИ»: the period and filters, the directories of users and agent accounts, the
// summary, the category and coverage lines and the table of requests one page at a time. Lays out
// what its model says, again on every change, and forwards the presses; all controls are off
// while a fetch runs.
class UsagePage : public QWidget
{
    Q_OBJECT

public:
    explicit UsagePage(UsageAccounting &usage, QWidget *parent = nullptr);

    UsagePageModel *model() const { return m_model; }

private:
    void rebuild();
    QWidget *deniedBody() const;
    QWidget *shownBody();
    QWidget *periodControls();
    QWidget *filterControls();
    QWidget *reportView();
    QWidget *accountsSection();
    QWidget *codexSection();
    // A section whose title folds and unfolds `body`, open as `open` says, which follows it.
    QWidget *collapsible(const QString &key, const QString &title, const std::optional<QString> &subtitle, bool &open,
                         QWidget *body) const;
    QWidget *summarySection() const;
    QWidget *itemsTable() const;
    QWidget *pager();
    // The date and then the time of the period's start or end, chosen in two dialogs.
    void pickPeriodEnd(bool start);

    UsagePageModel *m_model;
    QScrollArea *m_scroll;
    // The sections' folding, kept across rebuilds.
    bool m_accountsOpen = true;
    bool m_codexOpen = true;
};

// The date and time pickers of the period; none when either was cancelled.
std::optional<QDateTime> pickUsageDateTime(QWidget *parent, const QDateTime &present, const QString &help);

} // namespace brevanta
