/*
 * Shows three stations side by side with one button below for each step. A press passes its step
 * to the model's run() inside act(), and redraw() then reads all three stations back from the
 * model. Step values serve as indexes into the glyphs, labels, names and m_stations alike, so
 * these must keep the same order and length.
 */
#include "app/course/exercises/launch_exercise.h"

#include "app/course/course_widgets.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace brevanta {

namespace {

// Shared by a station and its button; the order follows Step, from CreateFiles at 0 to OpenPage at
// 2.
constexpr Glyph stepGlyphs[3] = {Glyph::Agenda, Glyph::Rocket, Glyph::Globe};
constexpr int stationIconSize = 28;

QRgb stationIconColour(bool reached)
{
    return reached ? DefaultLook::ink : DefaultLook::mutedText;
}

} // namespace

LaunchExercise::LaunchExercise(std::function<void()> onComplete, QWidget *parent)
    : ExerciseView(LaunchExerciseModel::title, LaunchExerciseModel::subtitle, std::move(onComplete), parent)
{
    auto *stations = new QWidget;
    auto *stationRow = new QHBoxLayout(stations);
    stationRow->setContentsMargins(0, 0, 0, 0);
    stationRow->setSpacing(12);
    std::vector<QPushButton *> buttons;
    for (int index = 0; index < 3; ++index) {
        const auto step = LaunchExerciseModel::Step(index);
        stationRow->addWidget(buildStation(step), 1);
        // The step is captured by value because the loop variable is gone when the button is
        // pressed. The result of run() goes back to act(), and it is true only for a page that
        // opened.
        buttons.push_back(action(LaunchExerciseModel::stepLabels[index],
                                 [this, step] { act([this, step] { return m_model.run(step); }); }, stepGlyphs[index]));
    }
    body()->addWidget(stations);
    body()->addWidget(actionGrid(buttons, 3));
    redraw();
}

QWidget *LaunchExercise::buildStation(LaunchExerciseModel::Step step)
{
    // A reference, so the assignments below fill the array slot itself. All three slots must be
    // filled before the constructor calls redraw(), which dereferences their pointers.
    Station &station = m_stations.at(std::size_t(step));
    station.box = new SkinnedBox(DefaultLook::background, 16, true);
    station.icon = new GlyphLabel(stepGlyphs[step], stationIconSize, stationIconColour(false));
    QLabel *name = plainLabel(LaunchExerciseModel::stationNames[step]);
    name->setFont(sizedFont(name->font(), 15, true));
    station.status = plainLabel(QString(), "muted");
    auto *layout = new QVBoxLayout(station.box);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(6);
    layout->addWidget(station.icon);
    layout->addWidget(name);
    layout->addWidget(station.status);
    return station.box;
}

void LaunchExercise::redraw()
{
    // Every station is refreshed on each call, not only the one whose button was pressed, so no
    // record of the previous state is needed.
    for (int index = 0; index < 3; ++index) {
        const auto step = LaunchExerciseModel::Step(index);
        Station &station = m_stations.at(std::size_t(index));
        const bool reached = m_model.stationReached(step);
        station.box->setColour(reached ? DefaultLook::softGreen : DefaultLook::background);
        station.status->setText(m_model.stationStatus(step));
        // The icon keeps its colour for life: a changed state gets a new one.
        auto *icon = new GlyphLabel(stepGlyphs[index], stationIconSize, stationIconColour(reached));
        replaceLater(station.icon, icon);
        // Keeps the slot pointing at the icon now shown, which is the one the next redraw() has to
        // replace.
        station.icon = icon;
    }
    showFeedback(m_model.message(), m_model.pageOpen());
}

} // namespace brevanta
