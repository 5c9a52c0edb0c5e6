/*
 * Builds the task input and ties it to its model, the controller and the speech services. Changes
 * of the controller are turned into a host state and passed to the model, whose changed signal
 * redraws the widgets; clicks go back to the model. The dictation button is the exception: it is
 * replaced when another project is selected, not just redrawn. The widgets that use the voice and
 * speech services have to go before those services do, which the destructor sees to.
 */
#include "app/studio/conversation/desktop_composer.h"

#include "app/control/desktop_recorder.h"
#include "app/control/local_speech.h"
#include "app/control/reply_speech_policy.h"
#include "app/control/speech_controls.h"
#include "app/control/speech_menu.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/host/desktop_platform.h"
#include "app/host/kelvaro_controller.h"
#include "app/network/desktop_voice_service.h"
#include "app/network/network_link.h"
#include "app/studio/device_resources/voice_input_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

// The field shows two to four lines.
constexpr int shortestLines = 2;
constexpr int tallestLines = 4;

QCoro::Task<std::optional<QString>> chooseOnDesktop()
{
    // Held in a named local before the await, the same pattern the sidebar model uses because of
    // GCC 12.
    QCoro::Task<std::optional<QString>> choosing = DesktopPlatform::chooseFile(DesktopComposerModel::attachLabel);
    co_return co_await std::move(choosing);
}

// Copies the controller's state into a snapshot for the speech controls. With no open project,
// lastAssistantText keeps its default.
DesktopReplyState replyStateOf(const KelvaroController &controller)
{
    const KelvaroControllerState &state = controller.state();
    DesktopReplyState reply;
    reply.selectedId = state.selectedId;
    reply.connected = state.connected;
    reply.busy = state.busy;
    reply.replyCount = state.replyCount;
    reply.replyProjectId = state.replyProjectId;
    reply.replyText = state.replyText;
    if (const KelvaroProject *project = controller.project())
        reply.lastAssistantText = lastAssistantMessageText(project->messages);
    return reply;
}

QToolButton *composerButton(Glyph glyph, const QString &tooltip)
{
    auto *button = new QToolButton;
    button->setProperty("variant", "icon");
    button->setIcon(glyphIcon(glyph, button));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// Members are initialised in the order the header declares them. hostState reads m_controller, the
// voice service takes the recorder, and the speech-aware voice takes both services, so each has to
// be declared after what it uses.
DesktopComposer::DesktopComposer(KelvaroController &controller, NetworkLink &link,
                                 DesktopComposerModel::SubmitAction submit, FileExchange::FileChooser chooser,
                                 Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_clock(clock)
    , m_model(new DesktopComposerModel(controller.state().directory, std::move(submit),
                                       chooser ? std::move(chooser) : FileExchange::FileChooser(chooseOnDesktop),
                                       hostState(), clock, this))
    , m_recorder(std::make_unique<DesktopRecorder>(clock))
    , m_voice(std::make_unique<DesktopVoiceService>(*m_recorder, link))
    , m_speech(std::make_unique<LocalSpeech>(controller.state().directory, clock))
    , m_speechAwareVoice(std::make_shared<SpeechAwareVoice>(*m_voice, *m_speech))
{
    setObjectName(QStringLiteral("desktop-composer-stable"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_message = new QPlainTextEdit;
    m_message->setObjectName(QStringLiteral("message"));
    const int line = m_message->fontMetrics().lineSpacing();
    // With a line spacing of 17 the field is at least 2 * 17 + 24 = 58 and at most 4 * 17 + 24 =
    // 92 pixels high.
    m_message->setMinimumHeight(line * shortestLines + 24);
    m_message->setMaximumHeight(line * tallestLines + 24);
    // The dictation buttons get a reference to this wrapper, so it has to exist before
    // placeVoiceButton runs.
    m_field = std::make_unique<PlainTextDictationField>(m_message);
    layout->addWidget(m_message);
    m_accessLine = styledParagraph(QString(), "muted");
    layout->addWidget(m_accessLine);

    m_attachingBar = new QProgressBar;
    m_attachingBar->setRange(0, 0);
    m_attachingBar->setTextVisible(false);
    m_attachingBar->setFixedHeight(2);
    layout->addWidget(m_attachingBar);

    m_chips = new QWidget;
    m_chipRow = new QHBoxLayout(m_chips);
    m_chipRow->setContentsMargins(0, 0, 0, 0);
    m_chipRow->setSpacing(8);
    auto *chipScroll = new QScrollArea;
    // Points at the scroll area, not at the row inside it, so hiding it also frees the fixed 40
    // pixels.
    m_chipStrip = chipScroll;
    chipScroll->setObjectName(QStringLiteral("attachment-chips"));
    chipScroll->setWidget(m_chips);
    chipScroll->setWidgetResizable(true);
    chipScroll->setFixedHeight(40);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->viewport()->setAutoFillBackground(false);
    m_chips->setAutoFillBackground(false);
    layout->addWidget(chipScroll);

    m_error = styledParagraph(QString(), "error");
    layout->addWidget(m_error);

    m_controls = new QHBoxLayout;
    m_controls->setSpacing(8);
    m_attach = composerButton(Glyph::Attachment, DesktopComposerModel::attachLabel);
    m_attach->setObjectName(QStringLiteral("attach"));
    // The model is the context object, so the connection ends with the model that the handler
    // calls.
    connect(m_attach, &QToolButton::clicked, m_model, [this] { m_model->attach(); });
    m_access = composerButton(Glyph::LockOpen, QString());
    m_access->setObjectName(QStringLiteral("full-access"));
    m_access->setCheckable(true);
    // Listens to clicked, which setChecked does not emit, so redraw can set the check mark without
    // toggling the access again.
    connect(m_access, &QToolButton::clicked, m_model, &DesktopComposerModel::toggle);
    m_speechControls = new SpeechControls(*m_speech, controller.state().directory, replyStateOf(controller));
    m_speechControls->setParent(this);
    auto *speechMenu = new SpeechMenu(m_speechControls);
    speechMenu->setObjectName(QStringLiteral("speech-menu"));
    m_send = styledButton(QString(), "filled");
    m_send->setObjectName(QStringLiteral("send"));
    m_send->setIcon(glyphIcon(Glyph::ArrowUpward, m_send));
    connect(m_send, &QPushButton::clicked, m_model, [this] { m_model->send(text()); });
    m_controls->addWidget(m_attach, 0, Qt::AlignTop);
    m_controls->addWidget(m_access, 0, Qt::AlignTop);
    m_controls->addWidget(speechMenu, 0, Qt::AlignTop);
    m_controls->addWidget(m_send, 0, Qt::AlignTop);
    layout->addLayout(m_controls);

    connect(m_model, &DesktopComposerModel::changed, this, &DesktopComposer::redraw);
    connect(&controller, &KelvaroController::changed, this, &DesktopComposer::controllerChanged);
    // Needs the four widgets above to be in the row already, because it inserts by position.
    placeVoiceButton();
    redraw();
}

// This body runs before the members are destroyed and before QWidget deletes its children. Left to
// the parent, the voice button and the speech controls would outlive the services they use, so
// they are deleted here by hand. Their pointers are cleared because redraw and controllerChanged
// test them.
DesktopComposer::~DesktopComposer()
{
    // The button cancels a recording of the voice service, which goes with the members below.
    delete m_voiceButton;
    m_voiceButton = nullptr;
    delete m_speechControls;
    m_speechControls = nullptr;
    // Comes after the controls are gone, so none of them still works with the speech object when
    // it is shut down.
    m_speech->dispose();
}

QString DesktopComposer::text() const
{
    return m_message->toPlainText();
}

void DesktopComposer::clearText()
{
    m_message->clear();
}

ComposerHostState DesktopComposer::hostState() const
{
    const KelvaroControllerState &state = m_controller.state();
    // Filled by position, so the order has to match the fields of ComposerHostState.
    return {state.busy, state.switchingProject, state.connected, state.authenticated, state.selectedId};
}

void DesktopComposer::controllerChanged()
{
    // Goes first, since the project check below reads the new state back from the model. If the
    // state differs, this already redraws everything with the old voice button still in place.
    m_model->setHostState(hostState());
    if (m_speechControls)
        m_speechControls->update(replyStateOf(m_controller));
    // Both sides are optional, so going from no project to a first one, or back, also counts as a
    // change.
    if (m_voiceProject != m_model->hostState().selectedId)
        placeVoiceButton();
}

// Deleting the old button cancels its recording, so dictation begun in one project does not run on
// in the next. On the first call the pointer is null and the delete does nothing.
void DesktopComposer::placeVoiceButton()
{
    delete m_voiceButton;
    m_voiceProject = m_model->hostState().selectedId;
    VoiceInputButton::Options options;
    options.enabled = m_model->canAct();
    options.compact = true;
    options.supported = true;
    options.unsupportedText = DesktopComposerModel::unavailableDictation;
    m_voiceButton = new VoiceInputButton(*m_field, m_speechAwareVoice, options, m_clock);
    m_voiceButton->setObjectName(QStringLiteral("desktop-voice-") + m_voiceProject.value_or(QString()));
    // Positions 0 to 2 are attach, access and the speech menu, so 3 puts the button before send.
    // Deleting the old button also took its item out of the row, so the position holds on each
    // call. The stretch of 1 gives it the spare width.
    m_controls->insertWidget(3, m_voiceButton, 1);
}

void DesktopComposer::redraw()
{
    const DesktopComposerModel &model = *m_model;
    m_message->setPlaceholderText(model.hint());
    m_message->setEnabled(model.fieldEnabled());
    m_accessLine->setText(model.accessLine());
    m_attachingBar->setVisible(model.attaching());
    m_error->setVisible(model.error().has_value());
    m_error->setText(model.error().value_or(QString()));
    m_attach->setEnabled(model.canAct());
    m_access->setEnabled(model.canAct());
    // A click has already flipped the checkable button by itself; this sets it to what the model
    // holds.
    m_access->setChecked(model.fullAccess());
    m_access->setIcon(glyphIcon(model.fullAccess() ? Glyph::LockOpen : Glyph::LockClosed, m_access));
    m_access->setToolTip(model.toggleTooltip());
    m_send->setText(model.sendLabel());
    m_send->setEnabled(model.canSend());
    if (m_voiceButton)
        m_voiceButton->setRecordingEnabled(model.canAct());
    redrawChips();
}

void DesktopComposer::redrawChips()
{
    while (QLayoutItem *item = m_chipRow->takeAt(0)) {
        // Later: the chip's own remove button may be the one that asked for this redraw.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const std::vector<ChatAttachment> attached = m_model->attached();
    // Without attachments the whole strip disappears, so no empty band is left under the field.
    m_chipStrip->setVisible(!attached.empty());
    for (int index = 0; index < int(attached.size()); ++index) {
        auto *chip = styledButton(attached[std::size_t(index)].name, "chip");
        chip->setIcon(glyphIcon(Glyph::File, chip));
        chip->setObjectName(QStringLiteral("attachment-chip"));
        auto *remove = composerButton(Glyph::Close, QStringLiteral("Убрать вложение"));
        remove->setObjectName(QStringLiteral("remove-attachment"));
        remove->setEnabled(m_model->canAct());
        // The index is the chip's place at the time of drawing. It stays right because the model
        // emits changed after it alters the list, and that rebuilds all chips with new indexes.
        connect(remove, &QToolButton::clicked, m_model, [this, index] { m_model->removeAttachment(index); });
        auto *pair = new QWidget;
        auto *pairRow = new QHBoxLayout(pair);
        pairRow->setContentsMargins(0, 0, 0, 0);
        pairRow->setSpacing(0);
        pairRow->addWidget(chip);
        pairRow->addWidget(remove);
        m_chipRow->addWidget(pair);
    }
    // Keeps the chips at the left instead of spreading them over the width.
    m_chipRow->addStretch(1);
}

} // namespace brevanta
