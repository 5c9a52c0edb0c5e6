#pragma once

#include "app/network/local_device_access_model.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPlainTextEdit;

namespace brevanta {

class NetworkLink;
class PlainTextDictationField;
class VoiceInputButton;

// The page "Разрешения этого компьютера": this computer's resource settings (or, on a remote
// control or an unconfirmed computer, where they are set), and a microphone test whose recognised
// text only gathers in the page's own field.
class LocalDeviceAccessPage : public QWidget
{
    Q_OBJECT

public:
    static inline const QString title = LocalDeviceAccessModel::title;

    explicit LocalDeviceAccessPage(NetworkLink &link, QWidget *parent = nullptr);
    ~LocalDeviceAccessPage() override;

    LocalDeviceAccessModel &model() { return m_model; }
    QPlainTextEdit *testText() const { return m_testText; }
    VoiceInputButton *dictation() const { return m_dictation; }

private:
    void showFailure();

    LocalDeviceAccessModel m_model;
    QPlainTextEdit *m_testText = nullptr;
    std::unique_ptr<PlainTextDictationField> m_field;
    VoiceInputButton *m_dictation = nullptr;
    QLabel *m_failure = nullptr;
};

// Opens the page for `link` over the page stack `from` is in, else as a window of its own.
void openLocalDeviceAccess(QWidget *from, NetworkLink &link);

} // namespace brevanta
