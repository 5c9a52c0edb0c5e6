#pragma once

#include "app/common/clock.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace brevanta {

class NetworkLink;
class VoiceMessageDialogModel;

// The modal dialog that records a voice message and sends it to another device. It cannot be
// dismissed while the message is being delivered; when it goes, any recording is discarded.
class VoiceMessageDialog : public QDialog
{
    Q_OBJECT

public:
    VoiceMessageDialog(NetworkLink &link, QString deviceId, QString deviceName, QWidget *parent = nullptr);
    // Over a model made elsewhere, which the dialog takes.
    explicit VoiceMessageDialog(VoiceMessageDialogModel *model, QWidget *parent = nullptr);

    VoiceMessageDialogModel *model() const { return m_model; }

    // Opens the dialog over `from` and lets it delete itself when it closes.
    static void showFor(QWidget *from, NetworkLink &link, const QString &deviceId, const QString &deviceName);

    void done(int result) override;

private:
    void redraw();

    VoiceMessageDialogModel *m_model;
    QLabel *m_recording;
    QLabel *m_ready;
    QLabel *m_message;
    QPushButton *m_close;
    QPushButton *m_record;
    QPushButton *m_stop;
    QPushButton *m_send;
};

} // namespace brevanta
