#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace brevanta {

class NetworkLink;
class ResourceBrowserModel;

// The page that browses the folders another device opened for the network, read-only: the title
// row with up and refresh, the list of the current page and the paging buttons. Lays out what its
// model says and forwards the presses; it loads the roots as it opens.
class ResourceBrowser : public QWidget
{
    Q_OBJECT

public:
    ResourceBrowser(NetworkLink &link, QString deviceId, QString deviceName, QWidget *parent = nullptr);
    // Over a model made elsewhere, which the page takes.
    explicit ResourceBrowser(ResourceBrowserModel *model, QWidget *parent = nullptr);

    ResourceBrowserModel *model() const { return m_model; }

    // Pushes the browser on the page stack of `from`, titled with the device's name.
    static void open(QWidget *from, NetworkLink &link, const QString &deviceId, const QString &deviceName);

private:
    void redraw();

    ResourceBrowserModel *m_model;
    QToolButton *m_up;
    QLabel *m_title;
    QToolButton *m_refresh;
    QProgressBar *m_bar;
    QLabel *m_message;
    QWidget *m_scroll = nullptr;
    QWidget *m_list;
    QVBoxLayout *m_rows;
    QLabel *m_empty;
    QWidget *m_paging;
    QPushButton *m_back;
    QPushButton *m_next;
};

} // namespace brevanta
