/*
 * Builds the two panes through which the user talks to the agent and looks at the project, plus
 * the card that asks for a decision. The widgets keep a reference to one HomeModel, so it has to
 * outlive them: they read the controller's state through it and send user actions back to it,
 * mostly wrapped in guard(). Nothing here watches the controller itself; the owner calls redraw()
 * after a change. A redraw is meant to be cheap and frequent, so the parts that are costly to
 * rebuild compare a stored key or value with the current one and keep their widgets when it
 * matches. ConversationPane creates and replaces the RequestCard, while ResultPanel stands on its
 * own.
 */
#include "app/studio/home/coach_home_panes.h"

#include "app/common/json_members.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/ask_dialogs.h"
#include "app/design/kit/design_components.h"
#include "app/design/kit/elided_label.h"
#include "app/design/kit/expandable_button.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/design/kit/wrapping_row.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/quota_limits.h"
#include "app/studio/conversation/conversation_message_card_model.h"
#include "app/studio/conversation/conversation_message_list.h"
#include "app/studio/conversation/conversation_work_toggle.h"
#include "app/studio/conversation/desktop_composer.h"
#include "app/studio/home/home_model.h"
#include "app/studio/home/workspace_layout.h"
#include "app/studio/home/workspace_panel_actions.h"
#include "app/studio/usage_page/usage_entry_button.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace brevanta {

namespace {

// The label wraps, so a long title grows downwards instead of forcing its pane wider.
QLabel *boldLabel(const QString &text, int pixels)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(sizedFont(label->font(), pixels, true));
    return label;
}

// A size of zero, the default, keeps the font that the paragraph style chose.
QLabel *mutedLabel(const QString &text, int pixels = 0)
{
    QLabel *label = styledParagraph(text, "muted");
    label->setProperty("skin", QStringLiteral("muted"));
    if (pixels > 0)
        label->setFont(sizedFont(label->font(), pixels));
    return label;
}

// The button shows an icon without text, so the tooltip doubles as its accessible name. With an
// empty name the object name stays unset.
QToolButton *coachButton(Glyph glyph, const QString &tooltip, const QString &name = {})
{
    auto *button = new QToolButton;
    button->setIcon(glyphIcon(glyph, button));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    if (!name.isEmpty())
        button->setObjectName(name);
    return button;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setProperty("variant", QStringLiteral("divider"));
    return line;
}

// A chip of the status row: an icon, in the label's colour unless a default-look colour is given,
// and a label in a rounded outline.
QPushButton *chip(Glyph glyph, const QString &label, const QString &name, std::optional<QRgb> colour = std::nullopt)
{
    QPushButton *button = styledButton(label, "outlined");
    button->setIcon(colour ? glyphIcon(glyph, button, *colour) : glyphIcon(glyph, button));
    button->setObjectName(name);
    return button;
}

// A dense row of the result panel: an icon and a small text, pressed as a whole.
QPushButton *denseRow(Glyph glyph, const QString &text)
{
    QPushButton *row = styledButton(text, "text");
    row->setIcon(glyphIcon(glyph, row));
    row->setFont(sizedFont(row->font(), 10));
    row->setStyleSheet(QStringLiteral("text-align: left;"));
    return row;
}

// The scrolling box of a details dialog: 680 px wide when the dialog has room, narrower within it.
class DetailsBox : public QScrollArea
{
public:
    // Only the width is replaced; the height still comes from the scroll area, so a short text
    // asks for a lower dialog than a long one.
    QSize sizeHint() const override { return {680, QScrollArea::sizeHint().height()}; }
};

} // namespace

// The title and the text are taken by value because this is a coroutine: it is suspended while the
// dialog is up, and references to a caller's temporaries would dangle by then. Click handlers drop
// the returned task, which does not stop the coroutine, since a QCoro task starts at once and runs
// on by itself.
QCoro::Task<> showDetails(QWidget *parent, QString title, QString text)
{
    auto *label = new QLabel(withLineHeight(text, 170));
    label->setObjectName(QStringLiteral("details-text"));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setFont(sizedFont(label->font(), 13));
    // Selection works with the mouse and the keyboard, so a shown path or command can be copied
    // out.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto *box = new DetailsBox;
    box->setObjectName(QStringLiteral("details-box"));
    box->setWidgetResizable(true);
    box->setFrameShape(QFrame::NoFrame);
    box->setWidget(label);
    co_await showContent(parent, title, box, QStringLiteral("Понятно"));
}

// --- Request card -------------------------------------------------------------------------------

RequestCard::RequestCard(HomeModel &home, Json request, QWidget *parent)
    : QWidget(parent)
    , m_home(home)
    , m_request(std::move(request))
{
    // A card stands for one request for its whole life and is never updated; the pane makes a new
    // one when the request differs. Its shape is settled here: a question gets a single button
    // that opens the answer dialog, while an approval gets three, for the details, accepting and
    // declining.
    setObjectName(QStringLiteral("request-card"));
    const RequestCardTexts texts = HomeModel::requestTexts(m_request);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *box = new SkinnedBox(DefaultLook::warmWarning, 12, false);
    outer->addWidget(box);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    column->addWidget(boldLabel(texts.title, 15));
    column->addWidget(styledParagraph(texts.text));
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    QPushButton *first = styledButton(texts.firstButton, "outlined");
    first->setObjectName(QStringLiteral("request-first"));
    row->addWidget(first);
    if (texts.question) {
        connect(first, &QPushButton::clicked, this, [this] { answerQuestions(); });
    } else {
        connect(first, &QPushButton::clicked, this, [this] {
            // The details only inform: opening or closing them answers nothing, and the card stays
            // until the request itself changes.
            showDetails(window(), QStringLiteral("Запрошенное действие"), m_home.approvalDetails(m_request));
        });
        QPushButton *accept = styledButton(QStringLiteral("Разрешить один раз"), "filled");
        accept->setObjectName(QStringLiteral("request-accept"));
        QPushButton *decline = styledButton(QStringLiteral("Отклонить"), "outlined");
        decline->setObjectName(QStringLiteral("request-decline"));
        // The answers carry no confirmation: the card itself is the question.
        // The controller refuses an answer once the agent is gone: that shows, it must not end the program.
        connect(accept, &QPushButton::clicked, this, [this] {
            // The task captures the model and a copy of the request instead of the card, because
            // the pane drops this card once redrawRequest() finds another first request or none.
            m_home.guard([home = &m_home, request = m_request]() -> QCoro::Task<> {
                home->approve(request);
                // The co_return makes the lambda a coroutine, so an exception from approve() is
                // stored in the task handed to guard() instead of escaping from the click handler.
                co_return;
            });
        });
        connect(decline, &QPushButton::clicked, this, [this] {
            m_home.guard([home = &m_home, request = m_request]() -> QCoro::Task<> {
                home->decline(request);
                co_return;
            });
        });
        row->addWidget(accept);
        row->addWidget(decline);
    }
    row->addStretch(1);
    column->addLayout(row);
}

// Shows one text field per question in a window-modal dialog and sends the texts back in the order
// of the questions. Closing it with the later button sends nothing, so the request stays pending
// and the card can open the dialog again.
void RequestCard::answerQuestions()
{
    const JsonArray questions = HomeModel::questionsOf(m_request);
    // The parent is the window and not the card, so the dialog stays open if the card is replaced
    // in the meantime.
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("question-dialog"));
    dialog->setWindowTitle(QStringLiteral("Вопрос от Codex"));
    // open() returns at once and no caller waits to delete the dialog, so it deletes itself when
    // it is accepted, rejected or closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(styledParagraph(QStringLiteral("Вопрос от Codex"), "heading"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    // Holds the fields in question order. The answers are matched by position, so a field must be
    // added for each question, even one that offers ready options.
    std::vector<QLineEdit *> fields;
    for (const Json &question : questions) {
        column->addWidget(styledParagraph(jsonMemberText(question, "question")));
        auto *field = new QLineEdit;
        field->setObjectName(QStringLiteral("answer-") + jsonMemberText(question, "id"));
        field->setPlaceholderText(QStringLiteral("Ваш ответ"));
        // Options are optional: if the member is missing or is not an array, the question is left
        // with its free text field alone.
        if (const Json *options = jsonMember(question, "options"); options && options->is_array()) {
            for (const Json &option : *options) {
                const QString label = jsonMemberText(option, "label");
                QPushButton *choice = styledButton(label + QStringLiteral(" — ") + jsonMemberText(option, "description"), "text");
                // A choice only fills the field, replacing what was there, and the user can still
                // edit it before answering. The button reads "label — description", but just the
                // label becomes the answer: for label "Yes" and description "overwrite the file"
                // the field receives "Yes".
                connect(choice, &QPushButton::clicked, field, [field, label] { field->setText(label); });
                column->addWidget(choice, 0, Qt::AlignLeft);
            }
        }
        auto *caption = new QLabel(QStringLiteral("Ваш ответ"));
        column->addWidget(caption);
        column->addWidget(field);
        column->addSpacing(20);
        fields.push_back(field);
    }
    column->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(600);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *later = styledButton(QStringLiteral("Позже"), "text");
    later->setObjectName(QStringLiteral("question-later"));
    QPushButton *answer = styledButton(QStringLiteral("Ответить"), "filled");
    answer->setObjectName(QStringLiteral("question-answer"));
    buttons->addWidget(later);
    buttons->addWidget(answer);
    layout->addLayout(buttons);
    connect(later, &QPushButton::clicked, dialog, &QDialog::reject);
    // The dialog can outlive this card and the model, so the answer handler must not reach for the
    // card's members. It gets a guarded pointer, which turns null when the model is destroyed, and
    // its own copy of the request.
    const QPointer<HomeModel> home(&m_home);
    const Json request = m_request;
    connect(answer, &QPushButton::clicked, dialog, [dialog, fields, home, request] {
        QStringList texts;
        // The texts are read before accept(), which sets off the deletion of the dialog and its
        // fields. A blank field still adds an empty string, so later answers keep their place: two
        // questions with only the second answered give {"", "B"}.
        for (const QLineEdit *field : fields)
            texts.append(field->text());
        dialog->accept();
        if (home)
            home->guard([home, request, texts]() -> QCoro::Task<> {
                home->answerQuestions(request, texts);
                co_return;
            });
    });
    dialog->resize(660, 480);
    dialog->open();
}

// --- Conversation pane --------------------------------------------------------------------------

ConversationPane::ConversationPane(HomeModel &home, std::function<void()> openDrawer, std::function<void()> newProject,
                                   QWidget *parent)
    : QWidget(parent)
    , m_home(home)
    , m_openDrawer(std::move(openDrawer))
    , m_newProject(std::move(newProject))
{
    // Lays out the fixed frame of the pane. The parts that come and go get empty slot widgets
    // here, which hold their place in the column while the redraw methods swap what is inside.
    setObjectName(QStringLiteral("conversation-pane"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);

    // The header must stay the first item of the column, because redrawHeader() finds it with
    // layout()->itemAt(0) when it swaps the title.
    auto *header = new QHBoxLayout;
    // An empty placeholder: redrawHeader() replaces it with a styled label as soon as the
    // conversation has a title.
    m_title = new ElidedLabel(QString(), 1);
    header->addWidget(m_title, 1);
    header->addWidget(new UsageEntryButton(home.usage()));
    m_headerActions = new QWidget;
    new QHBoxLayout(m_headerActions);
    m_headerActions->layout()->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_headerActions);
    m_stop = coachButton(Glyph::StopCircle, QStringLiteral("Остановить задачу"), QStringLiteral("stop-task"));
    connect(m_stop, &QToolButton::clicked, this, [this] {
        m_home.guard([this]() -> QCoro::Task<> { co_await m_home.controller().interrupt(); });
    });
    header->addWidget(m_stop);
    column->addLayout(header);

    m_folderLine = mutedLabel(QString());
    m_folderLine->setObjectName(QStringLiteral("folder-line"));
    column->addWidget(m_folderLine);
    m_chips = new QWidget;
    new WrappingRow(8, m_chips);
    column->addWidget(m_chips);
    m_workToggleSlot = new QWidget;
    new QVBoxLayout(m_workToggleSlot);
    m_workToggleSlot->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_workToggleSlot);
    column->addWidget(divider());
    m_requestSlot = new QWidget;
    new QVBoxLayout(m_requestSlot);
    m_requestSlot->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_requestSlot);

    // The list and the welcome page share the same stretch in the column, and syncMessages() shows
    // exactly one of them, so they take turns in one area.
    m_list = new ConversationMessageList;
    column->addWidget(m_list, 1);
    m_welcome = buildWelcome();
    column->addWidget(m_welcome, 1);
    column->addSpacing(8);

    // Sending is asynchronous and the composer holds on to this callback, so it keeps a guarded
    // pointer. If the model is gone, the callback reports false instead of touching it.
    const QPointer<HomeModel> model(&home);
    m_composer = new DesktopComposer(home.controller(), home.link(),
                                     [model](bool fullAccess, std::vector<ChatAttachment> attachments) -> QCoro::Task<bool> {
                                         if (!model)
                                             co_return false;
                                         co_return co_await model->submit(fullAccess, std::move(attachments));
                                     },
                                     {}, home.clock());
    m_composer->setObjectName(QStringLiteral("desktop-composer-stable"));
    // The saved draft is put in before textChanged is connected, so restoring it is not written
    // back to the model as if the user had typed it.
    m_composer->messageField()->setPlainText(home.input());
    connect(m_composer->messageField(), &QPlainTextEdit::textChanged, this,
            [this] { m_home.setInput(m_composer->messageField()->toPlainText()); });
    // The draft is kept in step both ways: typing goes to the model, and a replacement made by the
    // model comes back here. The comparison breaks the loop between them, and it also spares the
    // cursor position and the undo history, which setPlainText() resets even when the text is the
    // same.
    connect(&home, &HomeModel::inputReplaced, this, [this](const QString &text) {
        if (m_composer->messageField()->toPlainText() != text)
            m_composer->messageField()->setPlainText(text);
    });
    column->addWidget(m_composer);
    // This has to come last, since the redraw uses the list, the welcome page, the slots and the
    // header widgets made above.
    redraw();
}

QWidget *ConversationPane::buildWelcome()
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("welcome"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setSpacing(12);
    auto *title = new QLabel(withLineHeight(QStringLiteral("Вы придумываете.\nПомощник разбирается с кодом."), 135));
    title->setFont(sizedFont(title->font(), 25, true));
    title->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(mutedLabel(QStringLiteral("Начните со своей идеи или выберите учебный проект. Здесь можно "
                                                "спрашивать, просить изменения и разбираться в результате вместе.")));
    auto *buttons = new QHBoxLayout;
    QPushButton *learn = styledButton(QStringLiteral("Выбрать учебный проект"), "outlined");
    learn->setObjectName(QStringLiteral("welcome-learn"));
    connect(learn, &QPushButton::clicked, this, [this] { m_home.setSegment(1); });
    QPushButton *own = styledButton(QStringLiteral("У меня своя идея"), "outlined");
    own->setObjectName(QStringLiteral("welcome-own"));
    // The callback is called without a test, unlike m_openDrawer, so the pane must be constructed
    // with a callable newProject: an empty std::function throws when called.
    connect(own, &QPushButton::clicked, this, [this] { m_newProject(); });
    buttons->addWidget(learn);
    buttons->addWidget(own);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addWidget(mutedLabel(QStringLiteral("Нажимайте на схему сверху — она объясняет, кто что делает."), 12));
    column->addStretch(1);
    scroll->setWidget(content);
    // Leaves the button where redrawHeader() can find it again without a member of its own. It is
    // stored as a QObject pointer and read back as the same type, so both places have to change
    // together.
    scroll->setProperty("ownButton", QVariant::fromValue<QObject *>(own));
    return scroll;
}

// Only the header depends on the width, so the request and the messages are left alone, and a call
// that repeats the current value costs nothing.
void ConversationPane::setWide(bool wide)
{
    if (m_wide == wide)
        return;
    m_wide = wide;
    redrawHeader();
}

// Brings the three parts up to date. Each decides for itself how much has changed, so this may be
// called for every streamed piece of a reply.
void ConversationPane::redraw()
{
    redrawHeader();
    redrawRequest();
    syncMessages();
}

void ConversationPane::redrawHeader()
{
    const KelvaroControllerState &state = m_home.controller().state();
    const QString title = m_home.conversationTitle();
    if (m_title->fullText() != title) {
        // A changed title gets a new label instead of a new text. The name, font and tooltip are
        // therefore set here each time and not in the constructor.
        auto *shown = new ElidedLabel(title, 1);
        shown->setObjectName(QStringLiteral("conversation-title"));
        shown->setFont(sizedFont(shown->font(), 19, true));
        shown->setToolTip(title);
        // replaceWidget() hands back the layout item of the old label, which the caller has to
        // delete; the label itself is not part of that item and is deleted separately. m_title
        // must then point to the new label, or the next comparison would read a deleted one.
        delete layout()->itemAt(0)->layout()->replaceWidget(m_title, shown);
        delete m_title;
        m_title = shown;
    }
    m_stop->setVisible(state.busy);

    QLayout *actions = m_headerActions->layout();
    // The actions are made once, on the first redraw, and kept from then on.
    if (actions->count() == 0) {
        // Not docked, the actions' chat-list button opens the drawer the narrow window's list is.
        m_paneActions = new WorkspacePanelActions(
            m_home.layout(), m_wide, true,
            [this] {
                if (m_openDrawer)
                    m_openDrawer();
            },
            [this] {
                // A narrow window shows the result panel over the conversation.
                emit m_home.projectInfoRequested();
            });
        actions->addWidget(m_paneActions);
    }
    // Done on each pass, because the actions made earlier otherwise would not learn that the
    // window became narrow or wide.
    m_paneActions->setDocked(m_wide);

    const std::optional<QString> folder = m_home.folderLine();
    m_folderLine->setVisible(folder.has_value());
    m_folderLine->setText(folder.value_or(QString()));

    // The chips change with the phase, which a streamed reply leaves alone.
    const std::optional<QString> model = m_home.modelChip();
    // The key joins what decides which chips there are and what they say: phase, busy flag, model
    // and whether the quota chip shows. When a task ends, for instance, the second field goes from
    // 1 to 0 and the row is rebuilt. A value that alters the chips in a new way has to join this
    // key, or its change will not be seen.
    const QString chipState = state.phase + QLatin1Char('|') + QString::number(state.busy) + QLatin1Char('|') +
                              model.value_or(QString()) + QLatin1Char('|') + QString::number(m_home.showsQuotaChip());
    if (m_chips->property("state").toString() != chipState) {
        m_chips->setProperty("state", chipState);
        clearLayout(m_chips->layout());
        QLayout *row = m_chips->layout();
        // The status chip borrows the look of a button but has no click handler; it only reports
        // the phase.
        QPushButton *status = state.busy ? chip(Glyph::Sync, state.phase, QStringLiteral("status-chip"), DefaultLook::accent)
                                         : chip(Glyph::Dot, state.phase, QStringLiteral("status-chip"), DefaultLook::idleGreen);
        status->setProperty("idle", !state.busy);
        row->addWidget(status);
        if (model) {
            QPushButton *settings = chip(Glyph::Settings, *model, QStringLiteral("model-chip"));
            connect(settings, &QPushButton::clicked, this, [this] { emit m_home.chatSettingsRequested(); });
            row->addWidget(settings);
        }
        if (m_home.showsQuotaChip()) {
            QPushButton *limits = chip(Glyph::Dashboard, QStringLiteral("Лимиты"), QStringLiteral("quota-chip"));
            connect(limits, &QPushButton::clicked, this, [this] { emit m_home.settingsRequested(); });
            row->addWidget(limits);
        }
    }
    // A refreshed quota changes the chip's figures, not the chips.
    for (QPushButton *limits : m_chips->findChildren<QPushButton *>(QStringLiteral("quota-chip")))
        limits->setToolTip(quotaSummary(state.quota));

    const KelvaroProject *project = m_home.controller().project();
    const QString projectId = project ? project->id : QString();
    // A streamed delta changes the newest message only: the older ones are looked at again only
    // when the conversation itself changed.
    const QString scanned = projectId + QLatin1Char('|') + QString::number(project ? project->messages.size() : 0);
    if (scanned != m_publicWorkScanned) {
        m_publicWorkScanned = scanned;
        m_publicWork = false;
        if (project)
            for (const Json &message : project->messages)
                m_publicWork = m_publicWork || isPublicWorkMessage(message);
    } else if (project && !project->messages.empty() && isPublicWorkMessage(project->messages.back())) {
        // This path can raise the flag but not clear it; it goes back to false only in a rescan,
        // when the project or the message count changes.
        m_publicWork = true;
    }
    const bool publicWork = m_publicWork;
    const QString toggleState = projectId + QLatin1Char('|') + QString::number(publicWork);
    // The toggle is tied to one project and one value of the flag when it is constructed, so a
    // change in either needs a new one.
    if (toggleState != m_workToggleState) {
        m_workToggleState = toggleState;
        clearLayout(m_workToggleSlot->layout());
        m_workToggleSlot->layout()->addWidget(
            new ConversationWorkToggle(m_home.layout(), {QStringLiteral("desktop"), projectId}, publicWork));
    }
    // The cast relies on buildWelcome() having stored a QPushButton under this property. A new
    // project cannot be started from the welcome page while a task is running.
    if (QObject *own = m_welcome->property("ownButton").value<QObject *>())
        static_cast<QPushButton *>(own)->setEnabled(!state.busy);
}

// Shows a card for the first pending request and none when there is no request.
void ConversationPane::redrawRequest()
{
    const Json *first = m_home.firstRequest();
    // An equal request keeps its card. Without this test, each redraw during a streamed reply
    // would replace the buttons while the user may be pressing one.
    if (m_requestCard && first && m_requestCard->request() == *first)
        return;
    clearLayout(m_requestSlot->layout());
    // The old card has just been cleared out of the slot, so the pointer is reset before anything
    // can compare against it; it stays null when no request is left.
    m_requestCard = nullptr;
    if (first) {
        m_requestCard = new RequestCard(m_home, *first);
        m_requestSlot->layout()->addWidget(m_requestCard);
    }
}

// Hands the project's messages to the list, which asks for the entries it needs by index. No
// project counts as zero messages and leads to the welcome page.
void ConversationPane::syncMessages()
{
    const KelvaroController &controller = m_home.controller();
    const KelvaroProject *project = controller.project();
    const int count = project ? int(project->messages.size()) : 0;
    m_list->setVisible(count > 0);
    m_welcome->setVisible(count == 0);
    const QString projectId = project ? project->id : QString();
    const ConversationKey key{QStringLiteral("desktop"), projectId};
    const WorkState work = m_home.layout().workFor(key);
    // Besides the project, the context holds the collapsed flag and the generation of the work
    // state. These go into the input of every card, so a change in them must reach the old cards
    // too, even in the middle of a reply.
    const QString context = projectId + QLatin1Char('|') + QString::number(work.collapsed) + QLatin1Char('|') +
                            QString::number(work.generation);
    // While a reply streams only its own card changes; at rest the whole list is checked.
    const bool full = context != m_listContext || !controller.state().busy;
    m_listContext = context;
    // The callback borrows the locals by reference, so it is valid only during this call. It also
    // uses the project without a null test and relies on a count of 0 asking for no entry.
    m_list->sync(count,
                 [&](int index) {
                     const Json &message = project->messages[std::size_t(index)];
                     return ConversationMessageList::Entry{m_home.messageKey(message, index),
                                                           messageCardInput(key, message, index, work)};
                 },
                 full);
}

// --- Result panel -------------------------------------------------------------------------------

ResultPanel::ResultPanel(HomeModel &home, QWidget *parent)
    : QWidget(parent)
    , m_home(home)
{
    // Sets up the scrolling frame once. m_content is the layout inside it that build() empties and
    // fills again.
    setObjectName(QStringLiteral("result-panel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // There is no sideways scrolling, so rows added by build() should wrap or stack to fit a
    // narrow pane.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(10);
    scroll->setWidget(new Panel(content, DefaultLook::white, 18));
    outer->addWidget(scroll);
    redraw();
}

// Puts the state behind the panel into one JSON text that serves as a comparison key and is not
// shown to the user. The panel's own open flags are part of it, so opening a section counts as a
// change. A new value drawn by build() belongs here as well, or a change in it alone will not
// redraw the panel.
QString ResultPanel::shownState() const
{
    const KelvaroController &controller = m_home.controller();
    const KelvaroControllerState &state = controller.state();
    const KelvaroProject *project = controller.project();
    Json shown{{"project", project ? project->id.toStdString() : ""},
               {"example", project && project->exampleName ? project->exampleName->toStdString() : ""},
               {"files", Json::array()},
               {"work", state.workItems},
               {"ready", m_home.readyEnabled()},
               {"tried", m_home.tried()},
               {"files_open", m_filesOpen},
               {"work_open", m_workOpen}};
    for (const QString &file : state.files)
        shown["files"].push_back(file.toStdString());
    return QString::fromStdString(plainJson(shown));
}

void ResultPanel::redraw()
{
    const QString state = shownState();
    // Rebuilding replaces every widget in the panel, so it is skipped when the key is the same.
    // The key is never empty, so the first call, from the constructor, does build.
    if (state == m_shown)
        return;
    m_shown = state;
    build();
}

// Fills the panel from scratch for the current state. The widgets are not updated afterwards:
// enabled flags, counts and icons keep the values they get here until the next rebuild.
void ResultPanel::build()
{
    clearLayout(m_content);
    const KelvaroController &controller = m_home.controller();
    const KelvaroControllerState &state = controller.state();
    m_content->addWidget(boldLabel(QStringLiteral("Ваша программа"), 18));

    auto *status = new SkinnedBox(DefaultLook::softGreen, 14, false);
    status->setObjectName(QStringLiteral("result-status"));
    status->setFixedHeight(100);
    auto *statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(14, 0, 14, 0);
    const bool web = m_home.hasWebApp();
    statusRow->addWidget(new GlyphLabel(web ? Glyph::Globe : Glyph::Puzzle, 28));
    auto *statusText = boldLabel(web ? QStringLiteral("Есть что открыть") : QStringLiteral("Пока нет веб-приложения"), 14);
    statusText->setObjectName(QStringLiteral("result-status-text"));
    statusRow->addWidget(statusText, 1);
    m_content->addWidget(status);

    QPushButton *open = styledButton(QStringLiteral("Открыть результат"), "filled");
    open->setObjectName(QStringLiteral("show-result"));
    open->setIcon(glyphIcon(Glyph::OpenInBrowser, open));
    open->setEnabled(m_home.canShowResult());
    connect(open, &QPushButton::clicked, this, [this] { m_home.guard([this] { return m_home.showResult(); }); });
    m_content->addWidget(open);
    m_content->addWidget(mutedLabel(QStringLiteral("Откроется настоящее приложение в браузере. Здесь — состояние проекта."), 10));

    m_content->addWidget(boldLabel(QStringLiteral("Вместе с помощником"), 13));
    for (std::size_t index = 0; index < HomeModel::readyRequests().size(); ++index) {
        const ReadyRequest &ready = HomeModel::readyRequests()[index];
        QPushButton *button = styledButton(ready.label, "outlined");
        button->setObjectName(QStringLiteral("ready-%1").arg(index));
        button->setIcon(glyphIcon(ready.icon, button));
        button->setEnabled(m_home.readyEnabled());
        // The handler keeps the index, which is also the number in the object name: the first
        // request is "ready-0" and runs as runReady(0).
        connect(button, &QPushButton::clicked, this,
                [this, index] { m_home.guard([this, index] { return m_home.runReady(index); }); });
        m_content->addWidget(button);
    }

    // Without a lesson the whole part is left out, both the next step and the list of things to
    // try.
    if (const LearningExample *lesson = m_home.lesson()) {
        m_content->addWidget(divider());
        m_content->addWidget(boldLabel(m_home.nextStepTitle(), 13));
        m_content->addWidget(styledParagraph(m_home.nextStepText()));
        QPushButton *tried = styledButton(QStringLiteral("Я открыл и попробовал"), "outlined");
        tried->setObjectName(QStringLiteral("tried"));
        // The step can be marked as tried only when there is a web application to open.
        tried->setEnabled(m_home.hasWebApp());
        connect(tried, &QPushButton::clicked, this, [this] { m_home.markTried(); });
        m_content->addWidget(tried);
        m_content->addWidget(divider());
        m_content->addWidget(boldLabel(QStringLiteral("Попробуйте сами"), 13));
        for (const QString &check : lesson->checks) {
            auto *row = new QHBoxLayout;
            row->addWidget(new GlyphLabel(Glyph::Touch, 16, DefaultLook::accent));
            row->addWidget(styledParagraph(check), 1);
            m_content->addLayout(row);
        }
    }

    m_content->addWidget(divider());
    QPushButton *filesHeading =
        styledButton(QStringLiteral("Файлы · ") + QString::number(state.files.size()), "text");
    filesHeading->setObjectName(QStringLiteral("files-section"));
    filesHeading->setIcon(glyphIcon(m_filesOpen ? Glyph::ExpandLess : Glyph::ExpandMore, filesHeading));
    setExpanded(*filesHeading, m_filesOpen);
    // Flipping the flag is enough to redraw, because it changes the key from shownState(). The
    // heading with its file count is shown in both positions.
    connect(filesHeading, &QPushButton::clicked, this, [this] {
        m_filesOpen = !m_filesOpen;
        redraw();
    });
    m_content->addWidget(filesHeading, 0, Qt::AlignLeft);
    if (m_filesOpen) {
        for (const QString &file : state.files) {
            QPushButton *row = denseRow(Glyph::Article, file);
            // The file name is copied into the handler, since the controller's list may have been
            // refreshed by the time the row is pressed.
            connect(row, &QPushButton::clicked, this, [this, file] { m_home.guard([this, file] { return m_home.viewFile(file); }); });
            m_content->addWidget(row);
        }
        // One under the other: the pane may be narrow.
        auto *actions = new QVBoxLayout;
        QPushButton *refresh = styledButton(QStringLiteral("Обновить список"), "text");
        connect(refresh, &QPushButton::clicked, this,
                [this] { m_home.guard([this]() -> QCoro::Task<> { co_await m_home.controller().refreshFiles(); }); });
        actions->addWidget(refresh, 0, Qt::AlignLeft);
        if (controller.project()) {
            QPushButton *folder = styledButton(QStringLiteral("Показать папку проекта"), "text");
            // The project is tested again on the click: the button was made while one was open,
            // but that may have changed before the press.
            connect(folder, &QPushButton::clicked, this, [this] {
                if (m_home.controller().project())
                    showDetails(window(), QStringLiteral("Где находится проект"), m_home.controller().projectDirectory());
            });
            actions->addWidget(folder, 0, Qt::AlignLeft);
        }
        m_content->addLayout(actions);
    }

    m_content->addWidget(divider());
    QPushButton *workHeading =
        styledButton(QStringLiteral("Что делал Codex · ") + QString::number(state.workItems.size()), "text");
    workHeading->setObjectName(QStringLiteral("work-section"));
    workHeading->setIcon(glyphIcon(m_workOpen ? Glyph::ExpandLess : Glyph::ExpandMore, workHeading));
    setExpanded(*workHeading, m_workOpen);
    connect(workHeading, &QPushButton::clicked, this, [this] {
        m_workOpen = !m_workOpen;
        redraw();
    });
    m_content->addWidget(workHeading, 0, Qt::AlignLeft);
    if (m_workOpen) {
        for (const Json &item : state.workItems) {
            // File changes get their own icon; items of all other types, or with no type, share
            // the desktop one.
            const bool change = jsonMemberText(item, "type") == QLatin1String("fileChange");
            QPushButton *row = denseRow(change ? Glyph::File : Glyph::Desktop, HomeModel::workItemTitle(item));
            row->setObjectName(QStringLiteral("work-item"));
            // The handler owns a copy of the item, so its details stay available even if the
            // controller replaces its list of work items.
            connect(row, &QPushButton::clicked, this, [this, item] {
                showDetails(window(), QStringLiteral("Фактическое действие Codex"), HomeModel::workItemDetails(item));
            });
            m_content->addWidget(row);
        }
    }
    m_content->addSpacing(12);
    m_content->addWidget(mutedLabel(
        QStringLiteral("Ответ Codex — помощь в проверке. Откройте результат и проверьте нужное действие сами."), 10));
    // The stretch takes up the spare height, so a short panel keeps its content at the top.
    m_content->addStretch(1);
}

} // namespace brevanta
