/*
 * Shows one lesson in three views, the exercise, the practice and the reasons, of which the
 * model's mode makes one visible. The views are built once in the constructor; only the exercise
 * and the feedback line are made anew later. Input goes to LessonPageModel through its setters,
 * and its changed() runs refresh(), which writes the state back into the widgets with signals
 * blocked where they would echo. The note goes one way only: it is read from the model once and
 * afterwards only sent to it.
 */
#include "app/course/lesson_page.h"

#include "app/common/characters.h"
#include "app/course/content_card.h"
#include "app/course/course_widgets.h"
#include "app/course/lesson_page_model.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"
#include "app/design/kit/wrapping_row.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace brevanta {

namespace {

constexpr std::chrono::seconds lessonNoticeTime{4};

// The children may come without a parent; the layout hands them to the box, which then owns them.
QWidget *column(std::initializer_list<QWidget *> children, int spacing = 12)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *child : children)
        layout->addWidget(child);
    return box;
}

// Actions side by side, going onto another line when the page is narrow.
QWidget *row(std::initializer_list<QWidget *> children)
{
    auto *box = new QWidget;
    auto *layout = new WrappingRow(8, box);
    for (QWidget *child : children)
        layout->addWidget(child);
    return box;
}

// A missing or null title gets the general word "Подробнее". A title that is there but cannot be
// taken as text is an error in the course and throws, which ends the building of the page.
QString cardTitle(const JsonObject &card)
{
    const JsonField<QString> title = jsonField<QString>(Json(card), "title");
    if (title.absentOrNull())
        return QStringLiteral("Подробнее");
    if (!title.present())
        throw courseContentFailure(QStringLiteral("title"));
    return title.value;
}

} // namespace

LessonPage::LessonPage(LessonPageModel *model, ExerciseFactory exercises, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_exercises(std::move(exercises))
    , m_clock(clock)
{
    // The page owns the model from here on. Done first, so that the model is deleted with the page
    // even if one of the builders below throws.
    m_model->setParent(this);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 32);
    layout->setSpacing(16);
    layout->addWidget(plainLabel(m_model->title(), "display"));
    layout->addWidget(plainLabel(m_model->lesson().why(), "muted"));
    layout->addWidget(buildSegments());
    layout->addWidget(m_trainer = buildTrainer());
    layout->addWidget(m_practice = buildPractice());
    layout->addWidget(m_why = buildWhy());
    layout->addStretch(1);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(centredScroll(content, 0));

    // Connected last, because refresh() uses widgets from all three views.
    connect(m_model, &LessonPageModel::changed, this, &LessonPage::refresh);
}

void LessonPage::showEvent(QShowEvent *event)
{
    // Nothing is shown before the page stands in its frame: shown parts take the frame's style then.
    refresh();
    QWidget::showEvent(event);
}

LessonPage::~LessonPage() = default;

// The button ids 0 to 2 are cast straight to LessonPageModel::Mode, so the labels must stand in
// the order of that enum.
QWidget *LessonPage::buildSegments()
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_segments = new QButtonGroup(box);
    const QString labels[] = {LessonPageModel::trainerLabel, LessonPageModel::practiceLabel, LessonPageModel::whyLabel};
    for (int mode = 0; mode < 3; ++mode) {
        auto *segment = new QPushButton(labels[mode]);
        segment->setProperty("variant", "chip");
        segment->setCheckable(true);
        m_segments->addButton(segment, mode);
        layout->addWidget(segment, 1);
    }
    // idClicked comes only from a click and not from setChecked(), so refresh() can mark a segment
    // without setting the mode again.
    connect(m_segments, &QButtonGroup::idClicked, this,
            [this](int mode) { m_model->setMode(LessonPageModel::Mode(mode)); });
    return box;
}

// The slot for the exercise stays empty here; showExercise() fills it at the first refresh.
QWidget *LessonPage::buildTrainer()
{
    auto *situation = new QWidget;
    auto *situationLayout = new QVBoxLayout(situation);
    situationLayout->setContentsMargins(0, 0, 0, 0);
    auto *caption = plainLabel(LessonPageModel::situationCaption);
    caption->setProperty("skin", "muted");
    situationLayout->addWidget(caption);
    m_exerciseSlot = new QVBoxLayout;
    situationLayout->addLayout(m_exerciseSlot);

    m_trainerStatus = plainLabel(QString());
    QPushButton *toPractice = action(LessonPageModel::toPracticeLabel, [this] { m_model->setMode(LessonPageModel::Practice); });
    QPushButton *replay = action(LessonPageModel::replayLabel, [this] { m_model->replay(); }, Glyph::Replay);
    QWidget *status = column({m_trainerStatus, row({toPractice, replay})});
    return column({new Panel(situation, DefaultLook::white, 20), new Panel(status, DefaultLook::softGreen, 20)}, 16);
}

// Runs at every refresh but makes a new exercise only when the model's exercise identity differs
// from the one shown. Otherwise the learner's state inside the exercise would be lost with each
// change on the page.
void LessonPage::showExercise()
{
    if (m_exercise && m_exerciseIdentity == m_model->exerciseIdentity())
        return;
    if (m_exercise) {
        m_exercise->hide();
        // Deleted later because the change may have come from a call made inside the exercise
        // itself.
        m_exercise->deleteLater();
    }
    m_exerciseIdentity = m_model->exerciseIdentity();
    // The exercise may still hold this callback when the model is gone; the guarded pointer then
    // makes the call do nothing.
    QPointer<LessonPageModel> model(m_model);
    m_exercise = m_exercises(m_model->index(), [model] {
        if (model)
            model->completeExercise();
    });
    m_exerciseSlot->addWidget(m_exercise);
    passFrameLook();
    m_exercise->show();
}

void LessonPage::passFrameLook()
{
    // Added after the frame laid its theme on, the exercise does not inherit its font and colours.
    if (m_exercise) {
        m_exercise->setFont(font());
        m_exercise->setPalette(palette());
    }
}

void LessonPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The exercise has its own copy of the look, so a later change of theme must be passed on
    // again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        passFrameLook();
}

QWidget *LessonPage::buildPractice()
{
    return column({buildInstruction(), buildAcceptance(), buildChallenge()}, 16);
}

// Positions in the box are positions in osNames: the choice is read with at() here and set with
// indexOf() in refresh(). The instruction's text is taken once, while copying asks the model for
// its clipboard text each time.
QWidget *LessonPage::buildInstruction()
{
    m_os = new QComboBox;
    m_os->addItems(LessonPageModel::osNames);
    connect(m_os, &QComboBox::activated, this, [this](int index) { m_model->setOs(LessonPageModel::osNames.at(index)); });
    auto *instruction = plainLabel(m_model->instruction());
    instruction->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_copied = plainLabel(LessonPageModel::copiedNotice, "muted");
    m_copied->hide();
    QPushButton *copy = action(LessonPageModel::copyLabel, [this] { copyInstruction(); }, Glyph::Copy);
    QWidget *box = column({new SectionTitle(LessonPageModel::instructionTitle, LessonPageModel::instructionSubtitle),
                           plainLabel(LessonPageModel::osLabel), m_os, instruction, row({copy}), m_copied});
    return new Panel(box, DefaultLook::white, 20);
}

void LessonPage::copyInstruction()
{
    QApplication::clipboard()->setText(m_model->clipboardText());
    m_copied->show();
    // Storing the new timer lets go of the previous one, so the four seconds count from the latest
    // copy: copies at second 0 and second 3 hide the notice at second 7.
    m_copiedTimer = m_clock.startTimer(lessonNoticeTime, true);
    connect(m_copiedTimer.get(), &Timer::timeout, m_copied, &QWidget::hide);
}

// A box's place in m_checks is also its number in the model; refresh() relies on this, so boxes
// must be added in the order of checks().
QWidget *LessonPage::buildAcceptance()
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new SectionTitle(LessonPageModel::acceptanceTitle, LessonPageModel::acceptanceSubtitle));
    const QStringList checks = m_model->checks();
    for (int number = 0; number < checks.size(); ++number) {
        auto *check = new QCheckBox(checks.at(number));
        connect(check, &QCheckBox::toggled, this, [this, number](bool ticked) { m_model->setChecked(number, ticked); });
        m_checks.push_back(check);
        layout->addWidget(check);
    }
    // The first text is set before textChanged is connected, so loading a note does not count as
    // an edit. For the same reason the counter is filled in by hand below.
    m_note = new QPlainTextEdit(m_model->initialNote());
    m_note->setPlaceholderText(LessonPageModel::noteHint);
    const int line = m_note->fontMetrics().lineSpacing();
    // Room for three to seven lines plus 24 pixels: a line spacing of 20 gives heights from 84 to
    // 164.
    m_note->setMinimumHeight(3 * line + 24);
    m_note->setMaximumHeight(7 * line + 24);
    m_noteCounter = plainLabel(QString(), "muted");
    m_noteCounter->setAlignment(Qt::AlignRight);
    m_noteCounter->setText(QStringLiteral("%1 / %2").arg(unitCount(m_note->toPlainText())).arg(LessonPageModel::noteLimit));
    connect(m_note, &QPlainTextEdit::textChanged, this, &LessonPage::takeNote);
    layout->addWidget(plainLabel(LessonPageModel::noteLabel));
    layout->addWidget(m_note);
    layout->addWidget(m_noteCounter);
    return new Panel(box, DefaultLook::white, 20);
}

// Text over the limit, from typing or pasting, is cut at its end, and only the cut text reaches
// the counter and the model. Length is measured with unitCount(), the same measure that
// leftUnits() cuts by, so both must be changed together.
void LessonPage::takeNote()
{
    QString text = m_note->toPlainText();
    if (unitCount(text) > LessonPageModel::noteLimit) {
        text = leftUnits(text, LessonPageModel::noteLimit);
        // setPlainText() would emit textChanged and run this method again from within itself.
        const QSignalBlocker blocker(m_note);
        m_note->setPlainText(text);
        // Replacing the text puts the cursor at the start, where the learner's next letters would
        // land.
        m_note->moveCursor(QTextCursor::End);
    }
    m_noteCounter->setText(QStringLiteral("%1 / %2").arg(unitCount(text)).arg(LessonPageModel::noteLimit));
    m_model->setNote(text);
}

// The feedback slot lies between the check box and the button for going on and stays empty until
// showFeedback() fills it.
QWidget *LessonPage::buildChallenge()
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new SectionTitle(LessonPageModel::challengeTitle));
    for (const JsonObject &card : m_model->challengeCards())
        layout->addWidget(new ContentCard(card));
    m_challenge = new QCheckBox(LessonPageModel::challengeLabel);
    connect(m_challenge, &QCheckBox::toggled, this, [this](bool done) { m_model->setChallengeDone(done); });
    layout->addWidget(m_challenge);
    m_feedbackSlot = new QVBoxLayout;
    layout->addLayout(m_feedbackSlot);
    // In the shell this leads to the next lesson or the dashboard, and this page is replaced while
    // the click is being handled.
    layout->addWidget(row({action(m_model->nextLabel(), [this] { m_model->next(); })}));
    return new Panel(box, DefaultLook::white, 20);
}

// Each card is folded under its title, which cardTitle() reads; a bad title therefore stops the
// whole page, not just this view.
QWidget *LessonPage::buildWhy()
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new SectionTitle(LessonPageModel::whyTitle, m_model->lesson().goal()));
    for (const JsonObject &card : m_model->whyCards())
        layout->addWidget(new CollapsibleEntry(cardTitle(card), new ContentCard(card)));
    return new Panel(box, DefaultLook::white, 20);
}

// The line gets its text and look when it is made, so it is replaced when the lesson becomes
// completed or stops being so. Other refreshes leave it alone.
void LessonPage::showFeedback()
{
    const bool positive = m_model->completed();
    if (m_feedback && positive == m_feedbackPositive)
        return;
    // Null on the first call, where delete does nothing. Later it also takes the old line out of
    // the slot.
    delete m_feedback;
    m_feedbackPositive = positive;
    m_feedback = new FeedbackLine(m_model->feedbackText(), positive);
    m_feedbackSlot->addWidget(m_feedback);
    m_feedback->show();
}

// Brings all widgets in line with the model and may run any number of times, as it changes nothing
// in the model.
void LessonPage::refresh()
{
    const int mode = m_model->mode();
    // The group is exclusive, so checking one segment clears the others.
    if (QAbstractButton *segment = m_segments->button(mode))
        segment->setChecked(true);
    showExercise();
    m_trainer->setVisible(mode == LessonPageModel::Trainer);
    m_practice->setVisible(mode == LessonPageModel::Practice);
    m_why->setVisible(mode == LessonPageModel::Why);
    m_trainerStatus->setText(m_model->trainerStatus());
    {
        const QSignalBlocker blocker(m_os);
        // A system that is not in the list gives −1, which leaves the box with nothing chosen.
        m_os->setCurrentIndex(int(LessonPageModel::osNames.indexOf(m_model->os())));
    }
    for (int number = 0; number < int(m_checks.size()); ++number) {
        // toggled also fires when the code sets a box. Unblocked, it would write back to the model
        // in the middle of the refresh.
        const QSignalBlocker blocker(m_checks[std::size_t(number)]);
        m_checks[std::size_t(number)]->setChecked(m_model->checked(number));
    }
    // Blocks the challenge box alone, until the end of the method, for the same reason as the
    // checks above.
    const QSignalBlocker blocker(m_challenge);
    m_challenge->setChecked(m_model->challengeDone());
    showFeedback();
}

} // namespace brevanta
