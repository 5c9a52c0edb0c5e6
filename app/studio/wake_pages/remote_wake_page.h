#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace brevanta {

class RemoteWakePageModel;

// The page «Удалённый запуск · …»: the check button, a progress bar while it runs, the error line,
// and after a check the report's four rows and the closing note.
class RemoteWakePage : public QWidget
{
    Q_OBJECT

public:
    // Takes `model`.
    explicit RemoteWakePage(RemoteWakePageModel *model, QWidget *parent = nullptr);

    RemoteWakePageModel *model() const { return m_model; }

private:
    void redraw();

    RemoteWakePageModel *m_model;
    QPushButton *m_check;
    QProgressBar *m_bar;
    QLabel *m_error;
    QVBoxLayout *m_report;
};

} // namespace brevanta
