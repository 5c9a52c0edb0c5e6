#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/network/vscode_history_source.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanta {

class ConversationScrollback;

// The logic of the "История чата" screen: it opens a chat's history source, pages it through a
// scrollback, reads its status every 2 s, loads older pages as the user nears the oldest end and
// offers to continue the chat in this application. Overlapping opens are ordered by a generation:
// only the newest changes the screen.
class VscodeHistoryReaderModel : public QObject
{
    Q_OBJECT

public:
    using SourceOpener = std::function<QCoro::Task<VscodeHistorySource>(Json chat)>;
    using Continuer = std::function<QCoro::Task<bool>(Json chat)>;

    struct Input
    {
        // "name" or "label" for the title, "vscode_id" or "id" for the thread.
        Json chat;
        SourceOpener openSource;
        // Absent: no continue button.
        Continuer onContinue;
    };

    // One message of the list as a card shows it.
    struct Entry
    {
        QString key;
        QString cardKey;
        QString text;
        bool fromUser = false;
        std::optional<std::string> phase;
    };

    explicit VscodeHistoryReaderModel(Input input, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~VscodeHistoryReaderModel() override;

    QCoro::Task<> open(bool force = false);
    QCoro::Task<> poll();
    QCoro::Task<> continueChat();
    // The source's link changed: a source that is no longer valid empties the screen.
    void sourceChanged();
    // The list moved; `distanceToOldest` is how far, in pixels, its oldest end is.
    void scrolled(double distanceToOldest);
    // Loads the newest page unless the history already follows the end.
    QCoro::Task<> showLatest();
    void newer();
    // Before each build: a source that is no longer valid resets the scrollback and the status.
    void checkSource();

    QString title() const;
    // The reader is loading or has failed, one at a time: the loading line (and, before any
    // history is shown, the spinner) only while an open runs, the error line only once none does.
    std::optional<QString> statusLine() const;
    bool busy() const;
    bool showsProgress() const { return m_opening || busy(); }
    bool showsPendingNote() const;
    bool showsStaleButton() const;
    std::optional<QString> errorLine() const;
    bool showsSpinner() const { return m_opening && !m_scrollback; }
    ConversationScrollback *scrollback() const { return m_scrollback.get(); }
    bool showsNewerButton() const;
    bool newerEnabled() const;
    bool canContinue() const { return bool(m_input.onContinue); }
    QString continueText() const;
    bool opening() const { return m_opening; }
    bool continuing() const { return m_continuing; }
    bool polling() const { return m_polling; }
    bool pollTimerRunning() const { return m_pollTimer != nullptr; }
    const std::optional<QString> &error() const { return m_error; }
    const Json &status() const { return m_status; }
    // The open source's scope, empty while none is open.
    QString sourceId() const;
    std::vector<Entry> entries() const;
    const Json &chat() const { return m_input.chat; }

    static const QString pendingNote;
    static const QString copiedNotice;

signals:
    void changed();
    // The chat was continued: the screen closes with true.
    void continued();

private:
    bool sourceValid() const;
    void dropScrollback();

    Input m_input;
    Clock &m_clock;
    std::shared_ptr<const VscodeHistorySource> m_source;
    std::unique_ptr<ConversationScrollback> m_scrollback;
    OwnedTimer m_pollTimer;
    QMetaObject::Connection m_linkConnection;
    Json m_status = Json::object();
    std::optional<QString> m_error;
    bool m_opening = true;
    bool m_polling = false;
    bool m_continuing = false;
    quint64 m_openGeneration = 0;
};

} // namespace brevanta
