/*
 * Holds the state behind the VS Code chats page and derives its texts and cards. The data handed
 * in and the catalogue read by the model are stored apart and merged anew on each request, so
 * either can be replaced without touching the other. Changes to the data, the query or the
 * catalogue end in the changed signal, on which a view should read everything again. The two
 * coroutines may outlast the model, so they check a guarded pointer after waiting before they
 * touch a member.
 */
#include "app/studio/conversation/vscode_chats_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/studio/conversation/vscode_chat_list.h"

#include <QPointer>

#include <chrono>

namespace brevanta {

namespace {

constexpr std::chrono::milliseconds catalogInterval{10'000};

} // namespace

const QString VscodeChatsModel::title = QStringLiteral("Чаты Codex в VS Code");
const QString VscodeChatsModel::intro =
    QStringLiteral("Выберите чат, чтобы прочитать всю переписку. Продолжение работы доступно отдельной кнопкой.");
const QString VscodeChatsModel::goneText = QStringLiteral("Источник чата изменился. Откройте его заново.");

VscodeChatsModel::VscodeChatsModel(Input input, ReaderPusher pushReader, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_input(std::move(input))
    , m_pushReader(std::move(pushReader))
    , m_clock(clock)
{
}

void VscodeChatsModel::start()
{
    // Without a loader there is nothing to repeat, and an existing timer means the model was
    // started already, so a second call changes nothing.
    if (!m_input.loadCatalog || m_timer)
        return;
    // The timer first fires after a full interval, so the first read is made right away.
    QCoro::Task<> refreshing = refreshCatalog();
    m_timer = m_clock.startTimer(catalogInterval, false);
    connect(m_timer.get(), &Timer::timeout, this, [this] { QCoro::Task<> refreshing = refreshCatalog(); });
}

void VscodeChatsModel::setData(Json data)
{
    // The catalogue and the query stay, so a new snapshot keeps the current search.
    m_input.data = std::move(data);
    emit changed();
}

void VscodeChatsModel::setQuery(const QString &query)
{
    m_query = query;
    emit changed();
}

QCoro::Task<> VscodeChatsModel::refreshCatalog()
{
    // The timer and the retry button both come here. A read that takes longer than the ten seconds
    // between ticks is left to finish, and the ticks meanwhile start no second one.
    if (!m_input.loadCatalog || m_refreshing)
        co_return;
    QPointer<VscodeChatsModel> self(this);
    m_refreshing = true;
    try {
        QCoro::Task<JsonArray> loading = m_input.loadCatalog();
        JsonArray catalog = co_await std::move(loading);
        if (!self)
            co_return;
        // Replaced only after a successful read: when one fails, the chats of the last good
        // catalogue stay listed beside the error.
        m_catalog = std::move(catalog);
        m_catalogError.reset();
    } catch (...) {
        if (self)
            m_catalogError = QStringLiteral("Не удалось обновить полный каталог. Повторите подключение.");
    }
    // Checked again because the catch block also ends here when the model went away during a read
    // that failed.
    if (!self)
        co_return;
    m_refreshing = false;
    emit changed();
}

// The chat is taken by value, so the coroutine has its own copy while the reader is open, even if
// the card that was pressed has been replaced.
QCoro::Task<> VscodeChatsModel::openChat(Json chat)
{
    QPointer<VscodeChatsModel> self(this);
    VscodeHistoryReaderModel::Input reader{chat, m_input.openSource, {}};
    // Left unset when the embedder offers no continuing, so the reader receives an empty callback.
    if (m_input.onContinue) {
        reader.onContinue = [self](Json chosen) -> QCoro::Task<bool> {
            // The page went, or its embedder no longer continues chats (the computer went away).
            if (!self || !self->m_input.onContinue)
                throw ValidationFailure(goneText);
            return self->m_input.onContinue(std::move(chosen));
        };
    }
    QCoro::Task<bool> reading = m_pushReader(std::move(reader));
    const bool continued = co_await std::move(reading);
    // The wait lasts as long as the reader's task, so the model may be gone by now. The embedder
    // is told only when the reader reports that the chat was continued.
    if (continued && self && self->m_input.onContinued)
        self->m_input.onContinued();
}

std::optional<QString> VscodeChatsModel::checkedLine() const
{
    const Json *checked = jsonMember(m_input.data, "vscode_checked_at");
    if (!checked || checked->is_null())
        return std::nullopt;
    return QStringLiteral("Данные проверены: ") + chatTime(*checked);
}

std::optional<QString> VscodeChatsModel::computerError() const
{
    return jsonMemberTextForm(m_input.data, "vscode_error");
}

// Before the first catalogue arrives this is the snapshot alone; without a snapshot list it is the
// catalogue alone.
JsonArray VscodeChatsModel::chats() const
{
    const Json *listed = jsonMember(m_input.data, "vscode_chats");
    return mergeVscodeChats(listed ? *listed : Json(), m_catalog);
}

std::vector<VscodeChatsModel::Card> VscodeChatsModel::cards() const
{
    std::vector<Card> cards;
    for (const Json &chat : chats()) {
        if (!vscodeChatMatches(chat, m_query))
            continue;
        Card card;
        card.chat = chat;
        // Looking up a missing key in a constant JSON object is not allowed, hence the check for
        // it first.
        card.key = jsonTextForm(chat.contains("id") ? chat["id"] : Json());
        card.title = jsonMemberTextForm(chat, "name").value_or(QStringLiteral("null"));
        card.archived = jsonMemberAs<bool>(chat, "archived") == true;
        // The last element exists only in a non-empty list; a chat without messages gets no
        // message line at all.
        if (const Json *messages = jsonMember(chat, "messages"); messages && messages->is_array() && !messages->empty())
            card.lastMessage = jsonMemberTextForm(messages->back(), "text").value_or(QStringLiteral("null"));
        const Json *status = jsonMember(chat, "last_turn_status");
        card.statusLine = QStringLiteral("Последний записанный ход: ") + turnStatusWord(status ? *status : Json());
        if (const Json *updated = jsonMember(chat, "updated_at")) {
            // A time that does not parse gives an empty text and is left unset, so the card shows
            // no blank line for it.
            if (QString time = chatTime(*updated); !time.isEmpty())
                card.time = time;
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

std::optional<QString> VscodeChatsModel::emptyText() const
{
    // The unfiltered list is asked first, since an empty one leaves no cards either. With three
    // chats and a query that matches none of them, the second text is returned.
    if (chats().empty())
        return QStringLiteral("Нет доступных чатов VS Code. Подключите Codex на компьютере и обновите список.");
    if (cards().empty())
        return QStringLiteral("По этому запросу чатов нет.");
    return std::nullopt;
}

} // namespace brevanta
