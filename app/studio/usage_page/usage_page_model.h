#pragma once

#include "app/common/json.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <optional>
#include <vector>

namespace brevanta {

class UsageAccounting;

// The logic of the page «Расход ИИ»: the period and filters, the relay's report for them one page
// of 50 rows at a time, and the texts the page shows of it. A fetch goes through the accounting's
// sync and then its report; it applies its result only while the page is open, no filter or
// access change came in between and the account, network and device are the ones it started with.
class UsagePageModel : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 pageSize = 50;

    struct UserChoice
    {
        QString text;
        std::optional<qint64> userId;
    };
    struct AiChoice
    {
        QString text;
        std::optional<QString> accountId;
    };
    struct Tile
    {
        QString label;
        QString value;
    };
    // An agent account of the directory: its title and the line below it.
    struct CodexEntry
    {
        QString title;
        QString subtitle;
    };

    // Opens on today and, when the relay lets this account view usage, fetches at once.
    explicit UsagePageModel(UsageAccounting &usage, QObject *parent = nullptr);
    ~UsagePageModel() override;

    bool canView() const;
    const QDateTime &start() const { return m_start; }
    const QDateTime &end() const { return m_end; }
    const QString &operationFilter() const { return m_operationFilter; }
    const std::optional<qint64> &userFilter() const { return m_userFilter; }
    const std::optional<QString> &aiAccountFilter() const { return m_aiAccountFilter; }
    qint64 offset() const { return m_offset; }
    const std::optional<Json> &report() const { return m_report; }
    const JsonArray &accounts() const { return m_accounts; }
    const JsonArray &codexAccounts() const { return m_codexAccounts; }
    const std::optional<QString> &errorText() const { return m_errorText; }
    bool loading() const { return m_loading; }
    quint64 generation() const { return m_generation; }

    // --- Actions. Period and filter changes drop the report until the next fetch. ---
    // "Показать", the pager and the opening: fetches the report for the present period and filters.
    QCoro::Task<> fetch();
    void setStart(const QDateTime &start);
    void setEnd(const QDateTime &end);
    // The `days` days that end at the start of tomorrow.
    void choosePreset(int days);
    void setOperationFilter(const QString &operation);
    void chooseUser(std::optional<qint64> userId);
    void chooseAiAccount(std::optional<QString> accountId);
    // "Назад" and "Далее", each starting a fetch.
    void previousPage();
    void nextPage();
    // The page stops showing: a fetch in flight applies nothing and notifications are ignored.
    void close();

    // --- What the page shows ---
    QString startText() const;
    QString endText() const;
    static const std::vector<std::pair<QString, QString>> &operationChoices();
    std::vector<UserChoice> userChoices() const;
    std::vector<AiChoice> aiChoices() const;
    bool canGoBack() const;
    bool canGoForward() const;
    QString pageText() const;
    // The user directory: heading and one row of three texts per element of accounts().
    QString accountsTitle() const;
    std::vector<std::array<QString, 3>> accountRows() const;
    std::vector<CodexEntry> codexEntries() const;
    QString summaryTitle() const;
    std::vector<Tile> tiles() const;
    std::optional<QString> aiCoverageLine() const;
    QString apiLine() const;
    QString rateLine() const;
    std::vector<QString> categoryLines() const;
    QString sourcesLine() const;
    // The rows of the shown page; none without a report.
    JsonArray items() const;

    static const QString title;
    static const QString introText;
    static const QString deniedText;
    static const QString invertedPeriodText;
    static const QString failedText;
    static const QString applyLabel;
    static const QString backLabel;
    static const QString nextLabel;
    static const QString operationLabel;
    static const QString userLabel;
    static const QString aiLabel;
    static const QString codexTitle;
    static const QString codexSubtitle;
    static const QString codexEmptyText;
    static const QString codexOldRowsText;
    static const QString sourcesNote;
    static const QString categoryNote;
    static const QString summaryNote;
    static const QString noItemsText;
    static const std::vector<std::pair<QString, int>> &presets();

signals:
    void changed();

private:
    // Every notification of the accounting.
    void accessChanged();
    // A period or filter changed: offset 0, the report and error gone, a fetch in flight dropped.
    void filtersChanged();
    // The member `key` of the report as an object, empty when absent.
    const Json &reportObject(std::string_view key) const;
    const Json &summary() const;

    QPointer<UsageAccounting> m_usage;
    QDateTime m_start;
    QDateTime m_end;
    QString m_operationFilter = QStringLiteral("all");
    std::optional<qint64> m_userFilter;
    std::optional<QString> m_aiAccountFilter;
    qint64 m_offset = 0;
    std::optional<Json> m_report;
    JsonArray m_accounts;
    JsonArray m_codexAccounts;
    std::optional<QString> m_errorText;
    bool m_loading = false;
    bool m_closed = false;
    quint64 m_generation = 0;
    std::optional<QString> m_identity;
    QMetaObject::Connection m_listening;
};

} // namespace brevanta
