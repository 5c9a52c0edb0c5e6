#pragma once

#include "app/common/failures.h"
#include "app/common/json.h"

#include <QByteArray>
#include <QString>

#include <set>
#include <utility>
#include <vector>

namespace brevanta {

// A map from lesson id that keeps its entries in the order they were first added.
template <typename Value>
class LessonMap
{
public:
    const Value *find(const QString &id) const
    {
        for (const auto &entry : m_entries) {
            if (entry.first == id)
                return &entry.second;
        }
        return nullptr;
    }

    // The entry of `id`, added empty at the end when there is none.
    Value &operator[](const QString &id)
    {
        for (auto &entry : m_entries) {
            if (entry.first == id)
                return entry.second;
        }
        return m_entries.emplace_back(id, Value{}).second;
    }

    const std::vector<std::pair<QString, Value>> &entries() const { return m_entries; }
    bool operator==(const LessonMap &) const = default;

private:
    std::vector<std::pair<QString, Value>> m_entries;
};

// The user's progress through the offline course. The ticks are the user's own statements.
struct Progress
{
    static inline const QString defaultLesson = QStringLiteral("L01");
    static inline const QString defaultOs = QStringLiteral("Linux");

    // Lessons whose trainer was passed.
    std::set<QString> exercises;
    // Ticked check numbers (0 to 9) per lesson.
    LessonMap<std::set<int>> checks;
    // Lessons whose independent task was ticked.
    std::set<QString> challenges;
    LessonMap<QString> notes;
    QString lastLesson = defaultLesson;
    // "Linux", "macOS" or "Windows".
    QString os = defaultOs;

    // Reads the JSON form; fails with a ValidationFailure whose message says what is wrong (the
    // JSON reader's own for text that is not JSON, including bytes that are not UTF-8).
    static Progress parse(const QByteArray &text);

    // The JSON form of the progress file, the export and the import.
    Json toJson() const;

    bool operator==(const Progress &) const = default;
};

// Whether `id` names one of the course's eight lessons, L01 to L08.
bool isLessonId(const QString &id);

} // namespace brevanta
