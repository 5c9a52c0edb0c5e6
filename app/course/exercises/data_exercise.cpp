/*
 * Presents a DataSimulation as an exercise page with a switch, a list panel, action buttons and
 * three check marks. Each control hands act() a callable that runs one operation on the simulation
 * and returns whether it is solved. The simulation holds the whole state, and redraw() copies it
 * into the widgets, which the build methods must have created before.
 */
#include "app/course/exercises/data_exercise.h"

#include "app/course/course_widgets.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"
#include "app/design/kit/styled_widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

// A check's mark: a filled check when passed, an empty circle otherwise.
class CheckMark : public QWidget
{
public:
    CheckMark()
    {
        setFixedSize(18, 18);
    }

    bool passed() const { return m_passed; }
    void setPassed(bool passed)
    {
        // Only stores the state and schedules a repaint; the drawing follows in paintEvent().
        m_passed = passed;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_passed) {
            paintGlyph(painter, QRectF(rect()), Glyph::CheckCircle, QColor::fromRgba(skinColor(this, DefaultLook::ink)));
            return;
        }
        painter.setPen(QPen(QColor::fromRgba(skinColor(this, DefaultLook::mutedText)), 1.5));
        // Two pixels off each side of the 18-pixel box leave a circle of 14, so the 1.5-pixel
        // outline is not clipped at the edge.
        painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }

private:
    bool m_passed = false;
};

} // namespace

DataExercise::DataExercise(std::function<void()> onComplete, QWidget *parent)
    : ExerciseView(DataSimulation::title, DataSimulation::subtitle, std::move(onComplete), parent)
{
    body()->addWidget(buildSwitch());
    body()->addWidget(buildPanel());
    // Makes the click handler for either import. step() cannot serve here, because importData()
    // takes an argument and step() accepts only operations without one.
    const auto importing = [this](bool invalid) {
        return [this, invalid] {
            act([this, invalid] {
                m_simulation.importData(invalid);
                return m_simulation.solved();
            });
        };
    };
    body()->addWidget(actionGrid({action(DataSimulation::addLabel, step(&DataSimulation::add), Glyph::Agenda),
                                  action(DataSimulation::reloadLabel, step(&DataSimulation::reload), Glyph::Refresh),
                                  action(DataSimulation::switchLabel, step(&DataSimulation::switchOrigin), Glyph::Globe),
                                  action(DataSimulation::exportLabel, step(&DataSimulation::exportData), Glyph::Copy),
                                  action(DataSimulation::clearLabel, step(&DataSimulation::clear), Glyph::Close),
                                  action(DataSimulation::importLabel, importing(false), Glyph::Storage),
                                  action(DataSimulation::importInvalidLabel, importing(true), Glyph::Info)},
                                 2));
    footer()->addWidget(buildChecks());
    // The first fill happens here because a virtual call from the base constructor would not reach
    // this class's redraw().
    redraw();
}

// Turns an operation of the simulation into a click handler. The member pointer is copied into
// both lambdas, so the handler stays valid after this call returns; step(&DataSimulation::add)
// thus adds a record on each click.
std::function<void()> DataExercise::step(void (DataSimulation::*operation)())
{
    return [this, operation] {
        act([this, operation] {
            (m_simulation.*operation)();
            return m_simulation.solved();
        });
    };
}

QWidget *DataExercise::buildSwitch()
{
    m_persistent = styledSwitch(DataSimulation::persistentLabel);
    // Listens to clicked and not toggled: the setChecked() in redraw() emits toggled, which would
    // run the operation again without a user's click.
    connect(m_persistent, &QCheckBox::clicked, this, [this](bool on) {
        act([this, on] {
            m_simulation.setPersistent(on);
            return m_simulation.solved();
        });
    });
    m_persistentSubtitle = smallLabel();
    m_persistentSubtitle->setProperty("skin", QStringLiteral("muted"));
    return subtitledToggle(m_persistent, m_persistentSubtitle);
}

QWidget *DataExercise::buildPanel()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_origin = plainLabel();
    m_origin->setFont(sizedFont(m_origin->font(), 15, true));
    m_count = plainLabel(QString(), "muted");
    auto *heading = new QHBoxLayout;
    heading->addWidget(m_origin, 1);
    heading->addWidget(m_count);
    layout->addLayout(heading);
    // Stays empty here; redraw() fills it with the record lines and replaces them each time.
    m_lines = new QVBoxLayout;
    m_lines->setSpacing(4);
    layout->addLayout(m_lines);
    return new Panel(content, DefaultLook::white, 18);
}

QWidget *DataExercise::buildChecks()
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The position ties together the mark, its caption in checkLabels and the result in checks(),
    // so all three need the same order and length.
    for (int check = 0; check < 3; ++check) {
        auto *chip = new SkinnedBox(DefaultLook::softGreen, 14, false);
        auto *chipLayout = new QHBoxLayout(chip);
        chipLayout->setContentsMargins(10, 6, 12, 6);
        chipLayout->setSpacing(6);
        auto *mark = new CheckMark;
        m_marks.at(std::size_t(check)) = mark;
        chipLayout->addWidget(mark);
        chipLayout->addWidget(smallLabel(DataSimulation::checkLabels[check]));
        layout->addWidget(chip);
    }
    layout->addStretch(1);
    return box;
}

std::array<bool, 3> DataExercise::checks() const
{
    // The order is that of checkLabels: restart, restore, bad file.
    return {m_simulation.reloadChecked(), m_simulation.restoreChecked(), m_simulation.badFileChecked()};
}

// Reads the texts back from the widgets, so it gives what is on display, including the notice for
// an empty list. It relies on m_lines holding nothing but labels.
QStringList DataExercise::shownLines() const
{
    QStringList lines;
    for (int item = 0; item < m_lines->count(); ++item)
        lines.append(qobject_cast<QLabel *>(m_lines->itemAt(item)->widget())->text());
    return lines;
}

QString DataExercise::shownCount() const
{
    return m_count->text();
}

bool DataExercise::checkShownPassed(int check) const
{
    // The array is typed as QWidget because CheckMark is local to this source file. The cast holds
    // as buildChecks() puts only CheckMarks in it, and at() throws for a position outside 0 to 2.
    return static_cast<CheckMark *>(m_marks.at(std::size_t(check)))->passed();
}

void DataExercise::redraw()
{
    m_persistent->setChecked(m_simulation.persistent());
    m_persistentSubtitle->setText(m_simulation.persistentSubtitle());
    m_origin->setText(m_simulation.origin());
    m_count->setText(m_simulation.countLine());
    // takeAt() returns null once the layout is empty, which ends the loop. A layout item does not
    // own its widget, so both are deleted, the widget first because it is reached through the
    // item.
    while (QLayoutItem *item = m_lines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &line : m_simulation.recordLines()) {
        // These labels are new on every redraw, so each has to pass through adopt() again.
        QLabel *label = plainLabel(line);
        m_lines->addWidget(label);
        adopt(label);
    }
    const std::array<bool, 3> passed = checks();
    for (std::size_t check = 0; check < passed.size(); ++check)
        static_cast<CheckMark *>(m_marks.at(check))->setPassed(passed.at(check));
    showFeedback(m_simulation.message(), m_simulation.solved());
}

} // namespace brevanta
