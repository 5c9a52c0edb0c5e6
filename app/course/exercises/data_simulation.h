#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace brevanta {

// A to-do page whose list lives in page memory or in the browser's storage, with a second
// browser, an exported copy and imports. Solved once a reload kept the records, a copy was
// restored into an empty list and a bad file was refused. Lists are held by value, so no two of
// records, storage and backup ever share one.
class DataSimulation
{
public:
    static const QString title;
    static const QString subtitle;
    static const QString persistentLabel;
    static const QString thisBrowser;
    static const QString otherBrowser;
    static const QString addLabel;
    static const QString reloadLabel;
    static const QString switchLabel;
    static const QString exportLabel;
    static const QString clearLabel;
    static const QString importLabel;
    static const QString importInvalidLabel;
    static const QString checkLabels[3];
    static constexpr int shownRecords = 5;

    bool persistent() const { return m_persistent; }
    const QString &origin() const { return m_origin; }
    const QStringList &records() const { return m_records; }
    // The saved list of a browser, or none when it saved nothing.
    std::optional<QStringList> stored(const QString &browser) const;
    const std::optional<QStringList> &backup() const { return m_backup; }
    bool reloadChecked() const { return m_reloadChecked; }
    bool restoreChecked() const { return m_restoreChecked; }
    bool badFileChecked() const { return m_badFileChecked; }
    bool solved() const { return m_reloadChecked && m_restoreChecked && m_badFileChecked; }
    const QString &message() const { return m_message; }

    void add();
    void reload();
    void switchOrigin();
    void exportData();
    void clear();
    void importData(bool invalid = false);
    void setPersistent(bool persistent);

    QString persistentSubtitle() const;
    QString countLine() const;
    // The panel's record lines: at most the first five, or the empty notice.
    QStringList recordLines() const;

private:
    void save();
    QStringList loaded() const;

    bool m_persistent = false;
    QString m_origin = thisBrowser;
    QStringList m_records = {QStringLiteral("Подготовить проект"), QStringLiteral("Проверить запуск")};
    QMap<QString, QStringList> m_storage;
    std::optional<QStringList> m_backup;
    bool m_reloadChecked = false;
    bool m_restoreChecked = false;
    bool m_badFileChecked = false;
    QString m_message = QStringLiteral("Обновите страницу. Куда исчезнет список, если он только в памяти?");
};

} // namespace brevanta
