#pragma once

#include "app/common/failures.h"
#include "app/common/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <vector>

namespace brevanta {

// One lesson of the course file. Its getters read the lesson object afresh on every call and
// fail with a ValidationFailure when the value they read is missing or of the wrong type.
class Lesson
{
public:
    explicit Lesson(JsonObject raw);

    const JsonObject &raw() const { return m_raw; }
    QString id() const;
    QString goal() const;
    QString why() const;
    std::vector<JsonObject> cards() const;
    // The items of every "checklist" card, in card order and then item order; numbered from 0.
    QStringList checks() const;
    // The code of every "prompt" card joined with a blank line; empty without one.
    QString prompt() const;
    // The cards of one type, in order.
    std::vector<JsonObject> cardsOfType(const char *type) const;

private:
    JsonObject m_raw;
};

// The offline course as its read-only content file gives it; never changed once loaded.
class Course
{
public:
    // Reads the content file at `path`; fails with the reader's error when the file is missing,
    // is not JSON, or its root, `version` or `lessons` are not what the course needs.
    static QCoro::Task<Course> load(QString path);
    static Course parse(const QByteArray &text);

    const QString &version() const { return m_version; }
    const std::vector<Lesson> &lessons() const { return m_lessons; }
    const JsonObject &raw() const { return m_raw; }

private:
    Course(QString version, std::vector<Lesson> lessons, JsonObject raw);

    QString m_version;
    std::vector<Lesson> m_lessons;
    JsonObject m_raw;
};

// Where the course content file ships for an application whose executable is in
// `bundleDirectory`: among the assets of the data directory beside it.
QString courseAssetPath(const QString &bundleDirectory);

// The text a screen shows for a value that breaks the rules of the course file.
ValidationFailure courseContentFailure(const QString &where);

} // namespace brevanta
