#pragma once

#include "app/design/kit/skin_glyph.h"

#include <QWidget>

#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace brevanta {

class KelvaroShellModel;

// The course's navigation, at the side of a wide shell or in its drawer: the route, the eight
// lessons with their completion marks, the library, and the completed count.
class CourseNavigation : public QWidget
{
    Q_OBJECT

public:
    static constexpr int width = 248;

    explicit CourseNavigation(KelvaroShellModel &model, QWidget *parent = nullptr);

    QPushButton *routeButton() const { return m_route; }
    const std::vector<QPushButton *> &lessonButtons() const { return m_lessons; }
    QLabel *countLabel() const { return m_count; }

    void refresh();

signals:
    // An entry was chosen; the drawer closes before the entry acts.
    void entryChosen();
    void libraryRequested();

private:
    QPushButton *entry(const QString &text, Glyph icon);

    KelvaroShellModel &m_model;
    QPushButton *m_route;
    std::vector<QPushButton *> m_lessons;
    std::vector<QWidget *> m_marks;
    QLabel *m_count;
    QProgressBar *m_bar;
};

} // namespace brevanta
