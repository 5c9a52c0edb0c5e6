/*
 * Runs the dialog that records a voice message and sends it to a device, with
 * VoiceMessageDialogModel deciding which steps are open. Presses on record, stop and send go to
 * the model; its changed signal leads to redraw(), and its finished signal accepts the dialog.
 * Closing by either result passes through done(), which may refuse it and otherwise tells the
 * model before the dialog goes away.
 */
#include "app/studio/device_resources/voice_message_dialog.h"

#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/studio/device_resources/resource_widgets.h"
#include "app/studio/device_resources/voice_message_dialog_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

using resource_widgets::plainLine;

VoiceMessageDialog::VoiceMessageDialog(NetworkLink &link, QString deviceId, QString deviceName, QWidget *parent)
    : VoiceMessageDialog(new VoiceMessageDialogModel(link, std::move(deviceId), std::move(deviceName)), parent)
{
}

// The model passed in must not be owned by anything else: the dialog becomes its parent and
// deletes it along with itself.
VoiceMessageDialog::VoiceMessageDialog(VoiceMessageDialogModel *model, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_recording(plainLine(QString()))
    , m_ready(plainLine(QString()))
    , m_message(plainLine(QString(), "error"))
    , m_close(styledButton(VoiceMessageDialogModel::closeLabel, "text"))
    , m_record(styledButton(QString(), "filled"))
    , m_stop(styledButton(VoiceMessageDialogModel::stopLabel, "filled"))
    , m_send(styledButton(QString(), "filled"))
{
    m_model->setParent(this);
    setModal(true);
    setWindowTitle(m_model->title());
    setMinimumWidth(420);
    m_close->setObjectName(QStringLiteral("voice-close"));
    m_record->setObjectName(QStringLiteral("voice-record"));
    m_record->setIcon(glyphIcon(Glyph::Microphone, m_record));
    m_stop->setObjectName(QStringLiteral("voice-stop"));
    m_stop->setIcon(glyphIcon(Glyph::StopCircle, m_stop));
    m_send->setObjectName(QStringLiteral("voice-send"));
    // Lets the user select the error text and copy it.
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);
    column->addWidget(plainLine(m_model->title(), "heading"));
    column->addWidget(plainLine(VoiceMessageDialogModel::intro));
    column->addWidget(m_recording);
    column->addWidget(m_ready);
    column->addWidget(m_message);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    // All four buttons share one row, and redraw() hides those that do not fit the current step;
    // hidden ones take no space in the layout.
    for (QPushButton *button : {m_close, m_record, m_stop, m_send})
        buttons->addWidget(button);
    column->addSpacing(6);
    // Spare height goes above the buttons, which keeps them at the bottom edge when the dialog is
    // made taller.
    column->addStretch();
    column->addLayout(buttons);

    // The close button takes the same way as Escape and the window's own close button: reject(),
    // which calls done().
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_record, &QPushButton::clicked, m_model, [this] { m_model->start(); });
    connect(m_stop, &QPushButton::clicked, m_model, [this] { m_model->stop(); });
    connect(m_send, &QPushButton::clicked, m_model, [this] { m_model->send(); });
    connect(m_model, &VoiceMessageDialogModel::changed, this, &VoiceMessageDialog::redraw);
    // accept() reaches done() with Accepted, the one result that is let through without asking
    // canClose().
    connect(m_model, &VoiceMessageDialogModel::finished, this, &QDialog::accept);
    redraw();
}

// Every accept() and reject() of QDialog ends up here, so one check covers all ways of closing.
// Returning without calling the base method leaves the dialog open.
void VoiceMessageDialog::done(int result)
{
    // Delivery closes the dialog itself; nothing else may while it runs.
    if (result != QDialog::Accepted && !m_model->canClose())
        return;
    // The model is told on accepted and rejected closes alike, and before the base call, which
    // hides the dialog and may set off its deletion.
    m_model->dismiss();
    QDialog::done(result);
}

// Sets every changing widget from the model anew, so it can run at any time and any number of
// times. An optional line without a value is hidden and emptied.
void VoiceMessageDialog::redraw()
{
    const std::optional<QString> recording = m_model->recordingLine();
    m_recording->setVisible(recording.has_value());
    m_recording->setText(recording.value_or(QString()));
    const std::optional<QString> ready = m_model->readyLine();
    m_ready->setVisible(ready.has_value());
    m_ready->setText(ready.value_or(QString()));
    m_message->setVisible(m_model->message().has_value());
    m_message->setText(m_model->message().value_or(QString()));
    // This mirrors the check in done(): while closing would be refused, the button is disabled
    // too.
    m_close->setEnabled(m_model->canClose());
    m_record->setVisible(m_model->showsRecord());
    m_record->setEnabled(m_model->canRecord());
    m_record->setText(m_model->recordLabel());
    m_stop->setVisible(m_model->showsStop());
    m_send->setVisible(m_model->showsSend());
    m_send->setEnabled(m_model->canSend());
    m_send->setText(m_model->sendLabel());
}

void VoiceMessageDialog::showFor(QWidget *from, NetworkLink &link, const QString &deviceId, const QString &deviceName)
{
    auto *dialog = new VoiceMessageDialog(link, deviceId, deviceName, from);
    // Nobody keeps a pointer to the dialog, so it has to delete itself once closed; the model goes
    // with it as a child.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // show() returns at once, unlike exec(), so the caller runs on while the modal dialog blocks
    // input to the application's other windows.
    dialog->show();
}

} // namespace brevanta
