#pragma once

#include "app/design/kit/page_storage.h"
#include "app/studio/conversation/vscode_history_reader_model.h"

#include <QPointer>
#include <QWidget>

#include <map>

class QBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace brevanta {

class CircularProgress;
class EarlierHistoryButton;

// The "История чата" screen over its model: a page of the window's stack that closes with true
// once the chat was continued, with false by its way back. The list ("full-vscode-history") keeps the cards it already shows, so their folds
// survive every new page, and stays where the user reads while older pages arrive above.
class VscodeHistoryReader : public QWidget
{
    Q_OBJECT

public:
    explicit VscodeHistoryReader(VscodeHistoryReaderModel::Input input, QWidget *parent = nullptr,
                                 Clock &clock = Clock::system());

    // Pushes the reader on the page stack `from` is in (outside one, a window of its own) and
    // completes with its result once it closed: true after a continue.
    static QCoro::Task<bool> push(QWidget *from, VscodeHistoryReaderModel::Input input);

    VscodeHistoryReaderModel &model() { return *m_model; }
    // The open source's scope and message key of each card shown, oldest first.
    QStringList shownKeys() const;
    // Puts a message's text on the clipboard and shows the notice.
    void copyMessage(const QString &text);

signals:
    // The reader leaves, continued or not; it closes right after.
    void left(bool continued);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void leave(bool continued);
    void rebuild();
    void rebuildList();
    void attachScrollback();
    void scrolled();
    // Scrolls to the newest end once the newest page is in.
    QCoro::Task<> toLatest();

    VscodeHistoryReaderModel *m_model;
    Clock &m_clock;
    PageStorage m_storage;
    bool m_started = false;
    // How far the reader is from the newest end of the list, in pixels.
    int m_fromNewest = 0;
    QToolButton *m_refresh;
    QLabel *m_title;
    QLabel *m_status;
    QProgressBar *m_progress;
    QLabel *m_pending;
    QPushButton *m_stale;
    QLabel *m_error;
    QPushButton *m_retry;
    CircularProgress *m_spinner;
    QScrollArea *m_list;
    QWidget *m_listContent = nullptr;
    QVBoxLayout *m_listColumn = nullptr;
    QPointer<ConversationScrollback> m_shownScrollback;
    EarlierHistoryButton *m_earlier = nullptr;
    // Each card row by the key of its message, with the text it shows.
    std::map<QString, std::pair<QWidget *, QString>> m_rows;
    QToolButton *m_latest;
    QPushButton *m_newer;
    QPushButton *m_continue;
};

} // namespace brevanta
