#pragma once

#include "app/common/json.h"

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace brevanta {

class FileExchangePageModel;
class NetworkLink;

// The panel «Файлы моей сети»: the title and scope text, the add and refresh buttons, the progress
// of the running transfer, the last message and one card per shared file. Lays out what its model
// says and forwards the presses.
class FileExchangePage : public QWidget
{
    Q_OBJECT

public:
    FileExchangePage(NetworkLink &link, QString hostId, bool accountReady, QWidget *parent = nullptr);

    FileExchangePageModel *model() const { return m_model; }

private:
    void redraw();
    void redrawCards();

    FileExchangePageModel *m_model;
    QPushButton *m_add;
    QPushButton *m_refresh;
    QProgressBar *m_bar;
    QLabel *m_progress;
    QLabel *m_message;
    QLabel *m_empty;
    QVBoxLayout *m_cards;
    // What the cards show now.
    JsonArray m_drawnItems;
    bool m_drawnBusy = false;
};

// The page as the network page embeds it in its tab «Файлы»: over this profile's link, for the
// device `hostId`, adding files only when `accountReady` (signed in and trusted).
QWidget *makeFileExchangePage(NetworkLink &link, const QString &hostId, bool accountReady, QWidget *parent = nullptr);

} // namespace brevanta
