/*
 * Builds the fixed-width column of course entries with the completed count and its bar below. A
 * click first emits entryChosen and then either selects an index in the model or emits
 * libraryRequested. The model holds the selection and the completion; refresh() copies both into
 * the buttons, marks and bar, and has to run after either changes. Lesson buttons and marks are
 * held in two vectors that share the lesson index.
 */
#include "app/course/course_navigation.h"

#include "app/course/course_widgets.h"
#include "app/course/kelvaro_shell_model.h"
#include "app/course/lesson_positions.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

CourseNavigation::CourseNavigation(KelvaroShellModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setFixedWidth(width);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 16, 12, 16);
    layout->setSpacing(2);

    auto *header = new QHBoxLayout;
    header->addWidget(new GlyphLabel(Glyph::Tiles, 24, DefaultLook::ink));
    QLabel *name = plainLabel(KelvaroShellModel::aboutName, "heading");
    // plainLabel() turns wrapping on, and the name should stay on one line.
    name->setWordWrap(false);
    header->addWidget(name, 1);
    layout->addLayout(header);
    layout->addSpacing(12);
    auto *caption = new QLabel(KelvaroShellModel::navigationCaption);
    caption->setProperty("skin", "muted");
    layout->addWidget(caption);

    m_route = entry(KelvaroShellModel::routeEntry, Glyph::Dashboard);
    connect(m_route, &QPushButton::clicked, this, [this] {
        // Emitted before the selection changes, so directly connected listeners finish first.
        emit entryChosen();
        // -1 selects the route, since lessons count from 0; refresh() treats any negative
        // selection that way.
        m_model.select(-1);
    });
    layout->addWidget(m_route);
    for (int index = 0; index < m_model.lessonCount(); ++index) {
        QPushButton *lesson = entry(lessonPosition(index).title, lessonPosition(index).icon);
        // The layout sits on the button itself, so the mark lies over its right end while the
        // button paints its own icon and text on the left.
        auto *row = new QHBoxLayout(lesson);
        row->setContentsMargins(0, 0, 12, 0);
        row->addStretch(1);
        auto *mark = new GlyphLabel(Glyph::Check, 18, DefaultLook::ink);
        row->addWidget(mark);
        // The index is captured by value, because the loop variable changes and is gone by the
        // time of a click.
        connect(lesson, &QPushButton::clicked, this, [this, index] {
            emit entryChosen();
            m_model.select(index);
        });
        m_lessons.push_back(lesson);
        m_marks.push_back(mark);
        layout->addWidget(lesson);
    }
    QPushButton *library = entry(KelvaroShellModel::libraryEntry, Glyph::Book);
    connect(library, &QPushButton::clicked, this, [this] {
        emit entryChosen();
        emit libraryRequested();
    });
    layout->addWidget(library);
    layout->addStretch(1);

    m_count = plainLabel();
    m_bar = new QProgressBar;
    m_bar->setRange(0, courseLessonCount);
    m_bar->setTextVisible(false);
    auto *offline = new QLabel(KelvaroShellModel::offlineNote);
    offline->setProperty("skin", "muted");
    layout->addWidget(m_count);
    layout->addWidget(m_bar);
    layout->addWidget(offline);
    // Comes last because refresh() writes to the route button, the marks, the count and the bar,
    // which must all exist by then.
    refresh();
}

QPushButton *CourseNavigation::entry(const QString &text, Glyph icon)
{
    auto *button = new QPushButton(text);
    button->setProperty("variant", "chip");
    button->setCheckable(true);
    button->setIcon(glyphIcon(icon, button));
    button->setIconSize(QSize(20, 20));
    button->setMinimumHeight(40);
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 0 12px; border: none; border-radius: 12px;"));
    return button;
}

// Checks the entry that matches the model's selection: with -1 the route, with 2 the third lesson
// and no other.
void CourseNavigation::refresh()
{
    m_route->setChecked(m_model.selected() < 0);
    for (int index = 0; index < int(m_lessons.size()); ++index) {
        m_lessons[std::size_t(index)]->setChecked(m_model.selected() == index);
        m_marks[std::size_t(index)]->setVisible(m_model.completed(index));
    }
    m_count->setText(m_model.completedText());
    // QProgressBar ignores a value outside its range, so the count must lie between 0 and
    // courseLessonCount.
    m_bar->setValue(m_model.completedCount());
}

} // namespace brevanta
