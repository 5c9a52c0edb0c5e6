#pragma once

#include "app/studio/conversation/vscode_chats_model.h"

#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace brevanta {

// The page "Чаты Codex в VS Code" over its model: the search field, the catalogue's error row and
// progress, the computer's own error and one card per matching chat, which opens the chat's history.
class VscodeChats : public QWidget
{
    Q_OBJECT

public:
    VscodeChats(VscodeChatsModel::Input input, VscodeChatsModel::ReaderPusher pushReader, Clock &clock = Clock::system(),
                QWidget *parent = nullptr);

    VscodeChatsModel &model() { return *m_model; }
    QLineEdit *searchField() const { return m_search; }
    // The chat cards shown, in order.
    QList<QWidget *> cards() const;

private:
    void rebuild();

    VscodeChatsModel *m_model;
    QLabel *m_checked;
    QLineEdit *m_search;
    QAction *m_clear;
    QWidget *m_catalogRow;
    QLabel *m_catalogError;
    QProgressBar *m_refreshing;
    QLabel *m_computerError;
    QLabel *m_empty;
    QWidget *m_cardList;
    QVBoxLayout *m_cardColumn;
};

// The page as the network page embeds it: the reader opens over the page's window. Give the page a
// new instance whenever the account identity or the computer changes, and new data through
// model().setData(). Its catalogue is read again on the screen's `clock`.
VscodeChats *makeVscodeChats(VscodeChatsModel::Input input, Clock &clock, QWidget *parent = nullptr);

} // namespace brevanta
