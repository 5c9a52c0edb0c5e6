#pragma once

#include <QString>
#include <QStringList>

namespace brevanta {

// A task list seen through the search "дом", whose delete buttons are bound either to the row
// number in the search result or to the record itself.
class FilterSimulation
{
public:
    static const QString title;
    static const QString subtitle;
    static const QString searchHeading;
    static const QString bindingQuestion;
    static const QString byRowLabel;
    static const QString byIdLabel;
    static const QString resetLabel;
    static const QStringList startItems;

    const QStringList &items() const { return m_items; }
    bool byId() const { return m_byId; }
    bool done() const { return m_done; }
    const QString &message() const { return m_message; }
    // The records the search shows, in list order.
    QStringList visible() const;

    void remove(const QString &pressed);
    void reset();
    void setById(bool byId) { m_byId = byId; }

    QString fullListLine() const;
    static QString deleteTooltip(const QString &record);

private:
    void removeRecord(const QString &pressed);
    void removeRow(const QString &pressed);

    QStringList m_items = startItems;
    bool m_byId = false;
    bool m_done = false;
    QString m_message = QStringLiteral("Поиск оставил две строки. Удалите «Дом» и посмотрите, какая запись исчезнет.");
};

} // namespace brevanta
