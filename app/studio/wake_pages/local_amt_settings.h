#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace brevanta {

class LocalAMTSettingsModel;
class NetworkLink;

// The page «Готовое аппаратное управление»: the computer to power on, its AMT address, certificate
// fingerprint, user and hidden password, the save button and the form's message.
class LocalAMTSettings : public QWidget
{
    Q_OBJECT

public:
    explicit LocalAMTSettings(NetworkLink &link, QWidget *parent = nullptr);
    // Over a model made elsewhere, which the page takes.
    explicit LocalAMTSettings(LocalAMTSettingsModel *model, QWidget *parent = nullptr);

    LocalAMTSettingsModel *model() const { return m_model; }

private:
    QLineEdit *addField(const QString &label, const char *name);
    void redraw();

    LocalAMTSettingsModel *m_model;
    QComboBox *m_computer;
    QLineEdit *m_endpoint = nullptr;
    QLineEdit *m_fingerprint = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_save;
    QLabel *m_message;
    QLabel *m_changed;
    QVBoxLayout *m_column;
};

} // namespace brevanta
