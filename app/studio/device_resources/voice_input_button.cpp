/*
 * Puts dictation controls under a text field and lets VoiceInputButtonModel decide what they show.
 * The constructor creates the model and then builds either a single explanatory line, when
 * dictation is not supported, or the full set of controls. With the full set, presses go to the
 * model, its changed signal leads to redraw(), and redraw() sets texts, icons and visibility from
 * the model's answers. PlainTextDictationField is the adapter that lets dictation read and rewrite
 * a QPlainTextEdit.
 */
#include "app/studio/device_resources/voice_input_button.h"

#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/design/kit/wrapping_row.h"

#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

Glyph glyphOf(VoiceInputButtonModel::Icon icon)
{
    switch (icon) {
    case VoiceInputButtonModel::Icon::StopCircle:
        return Glyph::StopCircle;
    case VoiceInputButtonModel::Icon::Hourglass:
        return Glyph::Hourglass;
    // Microphone leaves the switch for the shared return below, which also serves as the result
    // for a value outside the listed ones.
    case VoiceInputButtonModel::Icon::Microphone:
        break;
    }
    return Glyph::Microphone;
}

} // namespace

// The editor is only pointed to, not owned, so it must outlive this field.
PlainTextDictationField::PlainTextDictationField(QPlainTextEdit *editor)
    : m_editor(editor)
{
}

QString PlainTextDictationField::text() const
{
    return m_editor->toPlainText();
}

// The order matters: setPlainText() replaces the document's content and moves the cursor to the
// start, so the cursor is placed afterwards. It counts positions in the new text, from 0 to its
// length. Setting the text this way also clears the editor's undo history.
void PlainTextDictationField::replace(const QString &text, int cursor)
{
    m_editor->setPlainText(text);
    QTextCursor place = m_editor->textCursor();
    place.setPosition(cursor);
    m_editor->setTextCursor(place);
}

// The options are moved into m_options first and the model reads enabled from there, so m_options
// must stay declared before m_model. The field and the clock come in by reference and go on to the
// model.
VoiceInputButton::VoiceInputButton(DictationField &field, std::shared_ptr<VoiceInputService> service, Options options,
                                   Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_model(new VoiceInputButtonModel(field, std::move(service), m_options.enabled, clock, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // In this mode the model exists but the control pointers stay null, and changed is not
    // connected, so redraw() is not reached with null controls. Callers of mainControl() and the
    // other button getters get null here.
    if (!m_options.supported) {
        layout->addWidget(styledParagraph(m_options.unsupportedText, "muted"));
        return;
    }

    auto *controls = new QWidget;
    auto *row = new WrappingRow(8, controls);
    if (m_options.compact) {
        auto *button = new QToolButton;
        button->setProperty("variant", "tonal");
        button->setIconSize(QSize(22, 22));
        m_main = button;
    } else {
        m_main = styledButton(QString(), "filled");
    }
    m_main->setCursor(Qt::PointingHandCursor);
    m_main->setObjectName(QStringLiteral("voice-main"));
    connect(m_main, &QAbstractButton::clicked, m_model, &VoiceInputButtonModel::press);
    m_settings = styledButton(VoiceInputButtonModel::settingsLabel, "text");
    m_settings->setIcon(glyphIcon(Glyph::Settings, m_settings));
    connect(m_settings, &QPushButton::clicked, m_model, [this] { m_model->openSettings(); });
    m_cancel = styledButton(VoiceInputButtonModel::cancelLabel(m_options.compact), "text");
    connect(m_cancel, &QPushButton::clicked, m_model, [this] { m_model->cancel(); });
    row->addWidget(m_main);
    row->addWidget(m_settings);
    row->addWidget(m_cancel);
    layout->addWidget(controls);

    m_elapsed = styledParagraph(QString(), "muted");
    m_level = new QProgressBar;
    m_level->setRange(0, 1000);
    m_level->setTextVisible(false);
    m_running = new QProgressBar;
    m_running->setRange(0, 0);
    m_running->setTextVisible(false);
    m_status = styledParagraph(QString(), "muted");
    m_error = styledParagraph(QString(), "error");
    // The widgets are of different classes, and the casts give the list a single element type to
    // loop over.
    for (QWidget *line : {static_cast<QWidget *>(m_elapsed), static_cast<QWidget *>(m_level),
                          static_cast<QWidget *>(m_running), static_cast<QWidget *>(m_status),
                          static_cast<QWidget *>(m_error)})
        layout->addWidget(line);

    // The direct call to redraw() fills in the first state, as the model has not signalled a
    // change through this connection yet.
    connect(m_model, &VoiceInputButtonModel::changed, this, &VoiceInputButton::redraw);
    redraw();
}

void VoiceInputButton::setRecordingEnabled(bool enabled)
{
    m_model->setEnabled(enabled);
}

void VoiceInputButton::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icon is made for the button it sits on, so it is made again when palette or style
    // changes. The null check covers the unsupported mode, where there is no main button.
    if (m_main && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        m_main->setIcon(glyphIcon(glyphOf(m_model->mainControl().icon), m_main));
}

// Copies the model's whole state at each change, so no widget depends on what was shown before. It
// needs the controls to exist and must not run in the unsupported mode.
void VoiceInputButton::redraw()
{
    const VoiceInputButtonModel::MainControl control = m_model->mainControl();
    m_main->setIcon(glyphIcon(glyphOf(control.icon), m_main));
    // With no action to offer, the button stays visible but cannot be pressed.
    m_main->setEnabled(control.action != VoiceInputButtonModel::Action::None);
    if (m_options.compact) {
        // The compact button shows only an icon, so its tooltip doubles as the accessible name;
        // the wide one carries its label as text.
        m_main->setToolTip(control.compactTooltip);
        m_main->setAccessibleName(control.compactTooltip);
    } else {
        m_main->setText(control.wideLabel);
    }
    m_settings->setVisible(m_model->settingsShown());
    m_cancel->setVisible(m_model->cancelShown());

    m_elapsed->setVisible(m_model->recording());
    m_elapsed->setText(m_model->elapsedText(!m_options.compact));
    m_level->setVisible(m_model->recording());
    // The level is scaled to the bar's 0 to 1000 range: 0.25 becomes 250. Without the factor the
    // cast to int would drop the fraction.
    m_level->setValue(int(m_model->level() * 1000));
    m_running->setVisible(m_model->transcribing());
    m_status->setVisible(m_model->status().has_value());
    m_status->setText(m_model->status().value_or(QString()));
    m_error->setVisible(m_model->error().has_value());
    m_error->setText(m_model->error().value_or(QString()));
}

} // namespace brevanta
