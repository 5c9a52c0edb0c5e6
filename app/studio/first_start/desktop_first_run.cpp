/*
 * Builds the first-run window with both of its steps in one scrolling column and keeps it in line
 * with a model. User actions call the model, the model emits changed, and sync() writes the whole
 * state back: visible step, checked buttons, enabled state, texts and error. The model has the
 * last word, so a click it refuses is undone on the screen by the next sync(). The widgets must
 * exist before the first sync(), which is why the constructor builds both steps first and connects
 * the signal afterwards.
 */
#include "app/studio/first_start/desktop_first_run.h"

#include "app/design/kit/pressable_card.h"
#include "app/design/kit/setup_page_frame.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace brevanta {

namespace {

constexpr int firstRunColumnWidth = 720;
// Subtitles under a radio button or check box start where its text does.
constexpr int indicatorIndent = 30;

// A subtitle indented under the text of a radio button or check box.
QWidget *indented(QLabel *label)
{
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(indicatorIndent, 0, 0, 0);
    layout->addWidget(label);
    return holder;
}

// A style sheet matches dynamic properties only when the widget is polished again.
void setSelected(QWidget *widget, bool selected)
{
    // sync() calls this on each change, and restyling a whole card is wasteful when nothing
    // changed. A property that was never set reads as false, so a card that starts unselected is
    // left alone.
    if (widget->property("selected").toBool() == selected)
        return;
    widget->setProperty("selected", selected);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    // Style rules can reach the widgets inside a card through the card's property, so descendants
    // at every depth are restyled as well.
    for (QWidget *child : widget->findChildren<QWidget *>()) {
        child->style()->unpolish(child);
        child->style()->polish(child);
    }
}

} // namespace

DesktopFirstRun::DesktopFirstRun(DesktopFirstRunModel::Submit submit, QWidget *parent)
    : QWidget(parent)
    , m_model(new DesktopFirstRunModel(std::move(submit), this))
{
    auto *column = new QWidget;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(24, 24, 24, 16);
    columnLayout->setSpacing(16);
    m_heading = styledParagraph(QString(), "display");
    columnLayout->addWidget(m_heading);
    // Both steps are built up front and share the column; sync() then shows the one the model is
    // on. Their builders also create the buttons and labels that sync() writes to.
    m_languageStep = buildLanguageStep();
    m_useStep = buildUseStep();
    columnLayout->addWidget(m_languageStep);
    columnLayout->addWidget(m_useStep);
    columnLayout->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTitleBar());
    layout->addWidget(centredScrollingColumn(column, firstRunColumnWidth), 1);

    connect(m_model, &DesktopFirstRunModel::changed, this, &DesktopFirstRun::sync);
    // Draws the first state without waiting for a signal. The heading and the submit button have
    // no text until this runs.
    sync();
    resize(960, 720);
}

// Holds fixed texts only, so no pointer to its parts is kept and sync() leaves it alone.
QWidget *DesktopFirstRun::buildTitleBar()
{
    auto *bar = new QFrame;
    bar->setProperty("variant", QStringLiteral("titlebar"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(24, 12, 24, 12);
    layout->addWidget(styledParagraph(DesktopFirstRunModel::titleText, "heading"), 1);
    auto *version = new QLabel(DesktopFirstRunModel::versionText);
    version->setTextFormat(Qt::PlainText);
    layout->addWidget(version);
    return bar;
}

QWidget *DesktopFirstRun::buildLanguageStep()
{
    auto *row = new QFrame;
    row->setProperty("variant", QStringLiteral("card"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(16, 14, 16, 14);
    rowLayout->setSpacing(16);
    rowLayout->addWidget(new GlyphLabel(Glyph::Language, 24), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(styledParagraph(DesktopFirstRunModel::languageTitle));
    texts->addWidget(styledParagraph(DesktopFirstRunModel::languageSubtitle, "muted"));
    rowLayout->addLayout(texts, 1);

    m_continue = styledButton(DesktopFirstRunModel::continueLabel, "filled");
    connect(m_continue, &QPushButton::clicked, m_model, &DesktopFirstRunModel::continueInRussian);

    auto *step = new QWidget;
    auto *layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(row);
    layout->addWidget(styledParagraph(DesktopFirstRunModel::languageIntroduction));
    // The left alignment keeps the button at its natural width; without it the layout would
    // stretch the button across the column.
    layout->addWidget(m_continue, 0, Qt::AlignLeft);
    return step;
}

QWidget *DesktopFirstRun::buildUseStep()
{
    // Both radio buttons must exist before choiceCard() is called, because it tells them apart by
    // comparing with m_control.
    m_assistant = new QRadioButton(DesktopFirstRunModel::assistantTitle);
    m_control = new QRadioButton(DesktopFirstRunModel::controlTitle);
    // Each button ends up inside its own card, and Qt's automatic exclusivity covers only buttons
    // with the same parent. The group makes the two exclude each other across the cards.
    auto *group = new QButtonGroup(this);
    group->addButton(m_assistant);
    group->addButton(m_control);
    // Qt emits clicked for a user's click but not for setChecked(), so sync() can set the buttons
    // without calling back into the model. The same holds for the full access box below.
    connect(m_assistant, &QRadioButton::clicked, m_model, [this] { m_model->selectUse(false); });
    connect(m_control, &QRadioButton::clicked, m_model, [this] { m_model->selectUse(true); });
    // The group checks a clicked button itself; the model's selection decides.
    connect(group, &QButtonGroup::buttonClicked, this, &DesktopFirstRun::sync);
    m_assistantCard = choiceCard(m_assistant, DesktopFirstRunModel::assistantSubtitle);
    m_controlCard = choiceCard(m_control, DesktopFirstRunModel::controlSubtitle);

    m_controlNote = styledParagraph(DesktopFirstRunModel::controlNote);

    m_fullAccess = new QCheckBox(DesktopFirstRunModel::fullAccessTitle);
    connect(m_fullAccess, &QCheckBox::clicked, m_model, &DesktopFirstRunModel::setFullAccess);
    // Gathers what concerns the assistant choice alone, so that sync() can show or hide it as one.
    // Hiding it does not reset the full access value in the model, which is shown again when the
    // user switches back.
    m_assistantBlock = new QWidget;
    auto *assistantLayout = new QVBoxLayout(m_assistantBlock);
    assistantLayout->setContentsMargins(0, 0, 0, 0);
    assistantLayout->setSpacing(8);
    assistantLayout->addWidget(styledParagraph(DesktopFirstRunModel::assistantNote));
    assistantLayout->addSpacing(8);
    assistantLayout->addWidget(m_fullAccess);
    assistantLayout->addWidget(indented(styledParagraph(DesktopFirstRunModel::fullAccessSubtitle, "muted")));
    assistantLayout->addSpacing(8);
    assistantLayout->addWidget(styledParagraph(DesktopFirstRunModel::reserveNote, "muted"));

    m_error = styledParagraph(QString(), "error");
    m_submit = styledButton(QString(), "filled");
    // The task returned by submit() is dropped here; the coroutine runs on by itself and reports
    // through changed. A second click during that time does nothing, because submit() returns
    // early while busy.
    connect(m_submit, &QPushButton::clicked, m_model, &DesktopFirstRunModel::submit);
    m_back = styledButton(DesktopFirstRunModel::backLabel, "text");
    connect(m_back, &QPushButton::clicked, m_model, &DesktopFirstRunModel::back);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(m_submit);
    buttons->addWidget(m_back);
    buttons->addStretch();

    auto *step = new QWidget;
    auto *layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(m_assistantCard);
    layout->addWidget(m_controlCard);
    layout->addWidget(m_controlNote);
    layout->addWidget(m_assistantBlock);
    layout->addWidget(m_error);
    layout->addLayout(buttons);
    return step;
}

// Puts the radio button and its subtitle on a pressable frame. Pressing the frame calls the same
// selectUse() as the radio button, so both ways go through the model and its busy check.
QFrame *DesktopFirstRun::choiceCard(QRadioButton *choice, const QString &subtitle)
{
    const bool control = choice == m_control;
    // A press anywhere on a card chooses it.
    auto *card = new PressableCard([this, control] { m_model->selectUse(control); });
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(4);
    layout->addWidget(choice);
    layout->addWidget(indented(styledParagraph(subtitle, "muted")));
    return card;
}

// Only copies the model's state into the widgets, so it may run any number of times for one
// action. A click on a radio button can run it twice, once through the model's signal and once
// through the group.
void DesktopFirstRun::sync()
{
    const bool busy = m_model->busy();
    const bool control = m_model->control();
    m_heading->setText(m_model->heading());
    m_languageStep->setVisible(m_model->step() == 0);
    m_useStep->setVisible(m_model->step() == 1);
    // m_shownStep starts at -1, so the first pass counts as a change and sets the focus. Later
    // passes on the same step, such as after choosing a use, leave the focus where it is.
    if (m_shownStep != m_model->step()) {
        // The focus would vanish with the step it was on; keyboard users go on from the new one.
        m_shownStep = m_model->step();
        // On the second step the focus goes to the radio button of the current choice, not always
        // to the upper one. The cast gives the two button types a common type for the conditional
        // expression.
        QWidget *first = m_shownStep == 0 ? static_cast<QWidget *>(m_continue) : control ? m_control : m_assistant;
        first->setFocus();
    }
    // In an exclusive group Qt ignores unchecking the checked button. When control becomes true,
    // the first call therefore has no effect, and checking m_control in the second call is what
    // unchecks m_assistant.
    m_assistant->setChecked(!control);
    m_control->setChecked(control);
    m_assistant->setEnabled(!busy);
    m_control->setEnabled(!busy);
    setSelected(m_assistantCard, !control);
    setSelected(m_controlCard, control);
    m_controlNote->setVisible(control);
    m_assistantBlock->setVisible(!control);
    m_fullAccess->setChecked(m_model->fullAccess());
    m_fullAccess->setEnabled(!busy);
    m_error->setText(m_model->error());
    m_error->setVisible(!m_model->error().isEmpty());
    m_submit->setText(m_model->submitLabel());
    m_submit->setEnabled(!busy);
    m_back->setEnabled(!busy);
}

} // namespace brevanta
