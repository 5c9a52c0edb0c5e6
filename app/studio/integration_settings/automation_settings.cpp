/*
 * Builds the widgets of the scheduled-jobs page, its entry in the settings list and the dialog
 * that adds a job. The page draws whatever item list its model returns and sends clicks back to
 * the model, whose changed signal then leads to a full rebuild, so no widget here keeps state of
 * its own between rebuilds. The dialog works the same way on an AutomationForm: edits go into the
 * form, and sync() brings the form's first run and error back. Several handlers run nested event
 * loops through exec(), so they check that their widget still exists before they go on.
 */
#include "app/studio/integration_settings/automation_settings.h"

#include "app/common/characters.h"
#include "app/design/kit/character_limit.h"
#include "app/design/kit/elided_label.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/pressable_card.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/integrations/automation_engine.h"

#include <QButtonGroup>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

// Time between the closing of the add dialog and its deletion. The timer is bound to the dialog,
// so it lapses if the dialog is destroyed earlier, for example together with its parent page.
constexpr auto releaseDelay = std::chrono::milliseconds(300);

// Wraps a date or time editor in a dialog with two buttons. The dialog owns the picker but does
// not delete itself on closing, so the caller can still read the chosen value after exec() and
// must then call deleteLater().
QDialog *pickerDialog(QWidget *parent, QWidget *picker)
{
    auto *dialog = new QDialog(parent);
    dialog->setWindowTitle(AutomationForm::firstRunLabel);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(picker);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Выбрать"));
    buttons->button(QDialogButtonBox::Cancel)->setText(AutomationForm::cancelLabel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

// Formats a counter as used/limit: 12 of 80 gives "12/80".
QString counterText(qsizetype used, int limit)
{
    return QStringLiteral("%1/%2").arg(used).arg(limit);
}

} // namespace

AutomationSettingsLink::AutomationSettingsLink(KelvaroController &controller, Clock &clock, QWidget *parent)
    : SettingsLinkRow(Glyph::Schedule, AutomationSettingsModel::pageTitle, AutomationSettingsModel::linkSubtitle, QString(),
                      parent)
    , m_controller(controller)
    , m_clock(clock)
{
}

// The page is made without a parent, and it gets the link's controller and clock by reference, so
// both must outlive it.
QWidget *AutomationSettingsLink::makePage() const
{
    return new AutomationSettings(m_controller, m_clock);
}

// Builds the fields from top to bottom and connects each to the form. The dialog owns the form,
// and everything typed is written to it at once, so pressing the create button needs no collecting
// step.
AutomationFormDialog::AutomationFormDialog(std::unique_ptr<AutomationForm> form, QWidget *parent)
    : QDialog(parent)
    , m_form(std::move(form))
{
    setWindowTitle(AutomationForm::heading);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(styledParagraph(AutomationForm::heading, "heading"));
    layout->addWidget(styledParagraph(m_form->chatLine()));
    layout->addWidget(styledParagraph(AutomationForm::hostNote, "muted"));

    layout->addWidget(styledParagraph(AutomationForm::titleLabel));
    m_title = new QLineEdit;
    // The field's limit and the counter below both go by UTF-16 units, so an emoji outside the
    // basic plane takes two of them.
    limitCharacters(*m_title, ScheduledJob::titleLimit, LimitCounts::Utf16Units);
    m_title->setAccessibleName(AutomationForm::titleLabel);
    auto *titleCount = styledParagraph(counterText(0, ScheduledJob::titleLimit), "muted");
    titleCount->setAlignment(Qt::AlignRight);
    connect(m_title, &QLineEdit::textChanged, this, [this, titleCount](const QString &text) {
        m_form->setTitle(text);
        titleCount->setText(counterText(unitCount(text), ScheduledJob::titleLimit));
    });
    layout->addWidget(m_title);
    layout->addWidget(titleCount);

    layout->addWidget(styledParagraph(AutomationForm::promptLabel));
    m_prompt = new QPlainTextEdit;
    m_prompt->setAccessibleName(AutomationForm::promptLabel);
    const int lineHeight = m_prompt->fontMetrics().lineSpacing();
    // The editor grows from three to six text lines; the 12 pixels are added to both bounds. With
    // a line spacing of 16 that gives 60 to 108 pixels.
    m_prompt->setMinimumHeight(lineHeight * 3 + 12);
    m_prompt->setMaximumHeight(lineHeight * 6 + 12);
    m_promptCount = styledParagraph(counterText(0, ScheduledJob::promptLimit), "muted");
    m_promptCount->setAlignment(Qt::AlignRight);
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        QString text = m_prompt->toPlainText();
        if (unitCount(text) > ScheduledJob::promptLimit) {
            // Typed or pasted past the limit: the surplus is cut, the cursor kept at the end.
            text = leftUnits(text, ScheduledJob::promptLimit);
            // Setting the cut text emits textChanged again, and that nested call, now within the
            // limit, updates the form and the counter. This is why the outer call returns without
            // doing either.
            m_prompt->setPlainText(text);
            m_prompt->moveCursor(QTextCursor::End);
            return;
        }
        m_form->setPrompt(text);
        m_promptCount->setText(counterText(unitCount(text), ScheduledJob::promptLimit));
    });
    layout->addWidget(m_prompt);
    layout->addWidget(m_promptCount);

    layout->addWidget(styledParagraph(AutomationForm::firstRunLabel));
    m_firstRun = styledButton(QString(), "outlined");
    m_firstRun->setIcon(glyphIcon(Glyph::Schedule, m_firstRun));
    connect(m_firstRun, &QPushButton::clicked, this, &AutomationFormDialog::chooseFirstRun);
    layout->addWidget(m_firstRun, 0, Qt::AlignLeft);

    layout->addWidget(styledParagraph(AutomationForm::repeatLabel));
    auto *choices = new QHBoxLayout;
    auto *group = new QButtonGroup(this);
    const std::pair<QString, std::optional<qint64>> intervals[] = {
        {AutomationForm::onceLabel, std::nullopt}, {AutomationForm::hourlyLabel, 3600}, {AutomationForm::dailyLabel, 86400}};
    for (const auto &[label, seconds] : intervals) {
        auto *choice = new QRadioButton(label);
        // The one-time choice, the one without an interval, starts checked. This happens before
        // the connection below, so it does not call setInterval().
        choice->setChecked(!seconds);
        group->addButton(choice);
        connect(choice, &QRadioButton::toggled, this, [this, seconds](bool on) {
            // A switch between radio buttons emits toggled for both the one left and the one
            // chosen; only the chosen one may write its interval.
            if (on)
                m_form->setInterval(seconds);
        });
        choices->addWidget(choice);
    }
    choices->addStretch();
    layout->addLayout(choices);

    layout->addWidget(styledParagraph(AutomationForm::costNote, "muted"));
    m_error = styledParagraph(QString(), "error");
    layout->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = styledButton(AutomationForm::cancelLabel, "text");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *create = styledButton(AutomationForm::createLabel, "filled");
    connect(create, &QPushButton::clicked, this, [this] {
        // A refused job leaves the dialog open with the typed texts intact: create() stores the
        // error and emits changed, and sync() then shows it.
        if (m_form->create())
            accept();
    });
    buttons->addWidget(create);
    layout->addLayout(buttons);

    connect(m_form.get(), &AutomationForm::changed, this, &AutomationFormDialog::sync);
    // The typed texts go 300 ms after the form closed.
    connect(this, &QDialog::finished, this, [this] { QTimer::singleShot(releaseDelay, this, &QObject::deleteLater); });
    setMinimumWidth(480);
    // The first call fills in the text of the first-run button and hides the still empty error
    // line.
    sync();
}

AutomationFormDialog::~AutomationFormDialog() = default;

// Shows the form's first run through the same time format as the job cards, so the button and the
// later card read alike.
void AutomationFormDialog::sync()
{
    m_firstRun->setText(AutomationSettingsModel::time(microsFromDateTime(m_form->firstRun())));
    m_error->setText(m_form->error());
    m_error->setVisible(!m_form->error().isEmpty());
}

// Asks for the day and then the time in two modal dialogs. The form changes only after both were
// confirmed; cancelling either one keeps the earlier first run.
void AutomationFormDialog::chooseFirstRun()
{
    const QPointer<AutomationFormDialog> alive(this);
    auto *calendar = new QCalendarWidget;
    calendar->setMinimumDate(m_form->earliestDay());
    calendar->setMaximumDate(m_form->latestDay());
    calendar->setSelectedDate(m_form->firstRun().date());
    QDialog *dates = pickerDialog(this, calendar);
    const bool datePicked = dates->exec() == QDialog::Accepted;
    const QDate day = calendar->selectedDate();
    dates->deleteLater();
    // The nested event loop may have outlived this dialog or seen it closed, and then no time
    // picker should open. The pointer is tested before isVisible(), which needs a living object.
    if (!datePicked || !alive || !isVisible())
        return;
    auto *clock = new QTimeEdit(m_form->firstRun().time());
    clock->setDisplayFormat(QStringLiteral("HH:mm"));
    QDialog *times = pickerDialog(this, clock);
    const bool timePicked = times->exec() == QDialog::Accepted;
    const QTime time = clock->time();
    times->deleteLater();
    // Day and time are handed over together, and the changed signal of pick() refreshes the button
    // through sync().
    if (timePicked && alive)
        m_form->pick(day, time);
}

// Creates the fixed title bar and the scroll area, then fills the latter by rebuild(). The model
// is a child of the page and dies with it.
AutomationSettings::AutomationSettings(KelvaroController &controller, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_model(new AutomationSettingsModel(controller, clock, this))
    , m_back(new QToolButton)
    , m_scroll(new QScrollArea)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QFrame;
    bar->setProperty("variant", QStringLiteral("titlebar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 12, 24, 12);
    m_back->setIcon(glyphIcon(Glyph::ChevronLeft, m_back));
    m_back->setToolTip(QStringLiteral("Назад"));
    m_back->setAccessibleName(QStringLiteral("Назад"));
    m_back->setAutoRaise(true);
    m_back->hide();
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (PageStack *stack = PageStack::of(this))
            stack->back();
    });
    barLayout->addWidget(m_back);
    barLayout->addWidget(styledParagraph(AutomationSettingsModel::pageTitle, "heading"), 1);
    layout->addWidget(bar);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The page's own background shows through, in every theme.
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scroll, 1);
    connect(m_model, &AutomationSettingsModel::changed, this, &AutomationSettings::rebuild);
    rebuild();
}

// Whether there is a page to go back to depends on the stack the page sits in, which a page made
// without a parent cannot know in its constructor. The back button therefore starts hidden and is
// decided on each show.
void AutomationSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    const PageStack *stack = PageStack::of(this);
    m_back->setVisible(stack && stack->canPop());
}

// Makes a new list from the model's items, in their order, and swaps it in for the old one. It
// runs on every changed signal of the model, which includes changes of the engine and the
// controller and not just actions on this page.
void AutomationSettings::rebuild()
{
    const int scrolled = m_scroll->verticalScrollBar()->value();
    auto *list = new QWidget;
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(24, 16, 24, 24);
    layout->setSpacing(12);
    using Kind = AutomationItem::Kind;
    // The items live only as long as this loop, so handlers that run later must hold copies of
    // what they need.
    for (const AutomationItem &item : m_model->items()) {
        switch (item.kind) {
        case Kind::Introduction:
        case Kind::Unresolved:
        case Kind::Empty:
            layout->addWidget(styledParagraph(item.text, item.kind == Kind::Introduction ? nullptr : "muted"));
            break;
        case Kind::Fault:
        case Kind::Error:
            layout->addWidget(styledParagraph(item.text, "error"));
            break;
        case Kind::AddButton: {
            auto *add = styledButton(item.text, "filled");
            add->setIcon(glyphIcon(Glyph::Add, add));
            add->setEnabled(item.enabled);
            connect(add, &QPushButton::clicked, this, [this] { openForm(); });
            layout->addWidget(add, 0, Qt::AlignLeft);
            break;
        }
        case Kind::Job:
            layout->addWidget(jobCard(item));
            break;
        case Kind::Heading:
            layout->addWidget(styledParagraph(item.text, "heading"));
            break;
        case Kind::Run:
            layout->addWidget(runEntry(item));
            break;
        }
    }
    layout->addStretch();
    list->setAutoFillBackground(false);
    // The old list may hold the button whose click led here: it goes once the click is over.
    if (QWidget *old = m_scroll->takeWidget())
        old->deleteLater();
    m_scroll->setWidget(list);
    // A newly set widget starts at the top, so the position read at the beginning is put back
    // last; otherwise each change would throw the reader to the start.
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

// Pressing the card opens the full prompt, since the card itself shows at most cardDetailLines
// lines of detail. The handler keeps its own copy of the item.
QWidget *AutomationSettings::jobCard(const AutomationItem &item)
{
    auto *card = new PressableCard([this, item] { showPrompt(item); });
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(16, 12, 12, 12);
    auto *texts = new QVBoxLayout;
    auto *title = styledParagraph(item.text);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    texts->addWidget(title);
    auto *detail = new ElidedLabel(item.detail, AutomationSettingsModel::cardDetailLines);
    detail->setProperty("role", QStringLiteral("muted"));
    texts->addWidget(detail);
    layout->addLayout(texts, 1);
    QCheckBox *toggle = styledSwitch();
    // The state is set before toggled is connected. In the other order, drawing an enabled job
    // would call the model, whose changed signal would start another rebuild from within this one.
    toggle->setChecked(item.on);
    toggle->setEnabled(item.enabled);
    toggle->setAccessibleName(item.text);
    const QString id = item.id;
    connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) { m_model->setEnabled(id, on); });
    layout->addWidget(toggle);
    auto *remove = new QToolButton;
    remove->setIcon(glyphIcon(Glyph::Delete, remove));
    remove->setToolTip(AutomationSettingsModel::deleteTooltip);
    remove->setAutoRaise(true);
    connect(remove, &QToolButton::clicked, this, [this, id] { m_model->remove(id); });
    layout->addWidget(remove);
    return card;
}

QWidget *AutomationSettings::runEntry(const AutomationItem &item)
{
    auto *entry = new QWidget;
    auto *layout = new QHBoxLayout(entry);
    layout->setContentsMargins(0, 4, 0, 4);
    auto *texts = new QVBoxLayout;
    texts->addWidget(styledParagraph(item.text));
    texts->addWidget(styledParagraph(item.detail, "muted"));
    layout->addLayout(texts, 1);
    // For a run, enabled means that its result is unknown and can be acknowledged; other runs get
    // no button.
    if (item.enabled) {
        auto *check = styledButton(AutomationSettingsModel::checkLabel, "outlined");
        const QString id = item.id;
        connect(check, &QPushButton::clicked, this, [this, id] { confirmAcknowledge(id); });
        layout->addWidget(check);
    }
    return entry;
}

// Shows the whole prompt read-only. All texts are taken from the item before exec(), because a
// rebuild during the nested loop can remove the card that holds it.
void AutomationSettings::showPrompt(const AutomationItem &item)
{
    QDialog dialog(this);
    dialog.setWindowTitle(item.text);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(styledParagraph(item.text, "heading"));
    auto *prompt = new QPlainTextEdit(item.prompt);
    prompt->setReadOnly(true);
    layout->addWidget(prompt);
    auto *close = styledButton(AutomationSettingsModel::closeLabel, "text");
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    dialog.resize(520, 360);
    dialog.exec();
}

// Asks before an unknown result is marked as checked. Only a click on the confirm button does so;
// cancelling or closing the question leaves the run as it is.
void AutomationSettings::confirmAcknowledge(const QString &runId)
{
    QMessageBox question(QMessageBox::Question, AutomationSettingsModel::acknowledgeHeading,
                         AutomationSettingsModel::acknowledgeText, QMessageBox::NoButton, this);
    question.setTextFormat(Qt::PlainText);
    question.addButton(AutomationSettingsModel::acknowledgeCancel, QMessageBox::RejectRole);
    QPushButton *confirm = question.addButton(AutomationSettingsModel::acknowledgeConfirm, QMessageBox::AcceptRole);
    const QPointer<AutomationSettings> alive(this);
    question.exec();
    if (alive && question.clickedButton() == confirm)
        m_model->acknowledge(runId);
}

// Opens the form without a nested loop, so the call returns while the dialog is still on screen.
// On a refusal the model has already put its error into the list. The returned dialog deletes
// itself shortly after closing, so callers must not keep the pointer beyond that.
AutomationFormDialog *AutomationSettings::openForm()
{
    std::unique_ptr<AutomationForm> form = m_model->openForm();
    if (!form)
        return nullptr;
    auto *dialog = new AutomationFormDialog(std::move(form), this);
    dialog->setModal(true);
    dialog->show();
    return dialog;
}

} // namespace brevanta
