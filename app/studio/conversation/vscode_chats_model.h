#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/studio/conversation/vscode_history_reader_model.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

// The logic of the page "Чаты Codex в VS Code": the embedder's chats merged with the fuller
// catalogue it may load every 10 s, the search over them, and the opening of one chat's history
// in the reader. The page reads nothing itself; its embedder gives it every datum and callback.
class VscodeChatsModel : public QObject
{
    Q_OBJECT

public:
    using CatalogLoader = std::function<QCoro::Task<JsonArray>()>;
    // Shows the reader and completes with its result; the screen's own by default.
    using ReaderPusher = std::function<QCoro::Task<bool>(VscodeHistoryReaderModel::Input)>;

    struct Input
    {
        // "vscode_chats", "vscode_checked_at", "vscode_error".
        Json data;
        // Absent: the reader offers no continue.
        VscodeHistoryReaderModel::Continuer onContinue;
        std::function<void()> onContinued;
        VscodeHistoryReaderModel::SourceOpener openSource;
        // Absent: no catalogue, no timer.
        CatalogLoader loadCatalog;
    };

    struct Card
    {
        Json chat;
        QString key;
        QString title;
        bool archived = false;
        std::optional<QString> lastMessage;
        QString statusLine;
        std::optional<QString> time;
    };

    VscodeChatsModel(Input input, ReaderPusher pushReader, Clock &clock = Clock::system(), QObject *parent = nullptr);

    // Runs the first catalogue refresh and starts the 10 s timer when there is a catalogue.
    void start();
    void setReaderPusher(ReaderPusher pushReader) { m_pushReader = std::move(pushReader); }
    // The embedder can continue chats again, or no longer (none); readers opened later follow.
    void setContinuer(VscodeHistoryReaderModel::Continuer onContinue) { m_input.onContinue = std::move(onContinue); }
    // The embedder's new data; the list follows at once.
    void setData(Json data);
    void setQuery(const QString &query);
    QCoro::Task<> refreshCatalog();
    QCoro::Task<> openChat(Json chat);

    const QString &query() const { return m_query; }
    bool refreshing() const { return m_refreshing; }
    const std::optional<QString> &catalogError() const { return m_catalogError; }
    bool timerRunning() const { return m_timer != nullptr; }
    std::optional<QString> checkedLine() const;
    std::optional<QString> computerError() const;
    JsonArray chats() const;
    std::vector<Card> cards() const;
    // The text in place of the cards, or none while cards are shown.
    std::optional<QString> emptyText() const;

    static const QString title;
    static const QString intro;
    static const QString goneText;

signals:
    void changed();

private:
    Input m_input;
    ReaderPusher m_pushReader;
    Clock &m_clock;
    JsonArray m_catalog;
    OwnedTimer m_timer;
    bool m_refreshing = false;
    std::optional<QString> m_catalogError;
    QString m_query;
};

} // namespace brevanta
