#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace brevanta {

class ConversationScrollback;

// The line above a paged history: the load failure with a retry button, the loading note beside
// a small circular indicator, the "Ранние сообщения" button (key "history-earlier") with an
// upward chevron, or the note that the conversation starts here.
class EarlierHistoryButton : public QWidget
{
    Q_OBJECT

public:
    enum class Shown { Nothing, Error, Loading, Earlier, Beginning };

    explicit EarlierHistoryButton(ConversationScrollback &scrollback, QWidget *parent = nullptr);

    // What the scrollback's state asks to show, first match winning.
    static Shown shownFor(const ConversationScrollback &scrollback);
    Shown shown() const { return m_shown; }
    // Shows the scrollback's state again; it follows its changes by itself, and owners call this
    // after an observe, which notifies nothing.
    void refresh();

private:
    QPointer<ConversationScrollback> m_scrollback;
    Shown m_shown = Shown::Nothing;
    QLabel *m_error;
    QPushButton *m_retry;
    QWidget *m_loadingRow;
    QPushButton *m_earlier;
    QLabel *m_beginning;
};

} // namespace brevanta
