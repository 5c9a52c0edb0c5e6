/*
 * Builds either a history reader or a scrolled page of chats, both fed by canned coroutines
 * instead of a relay. The reader gets a source whose status and page calls answer from constants,
 * so the numbers in the messages, the status and the page have to agree. The chats page gets its
 * list directly, with a catalogue call that fails and callbacks that answer false.
 */
#include "vscode_showcase.h"

#include "app/common/failures.h"
#include "app/studio/conversation/vscode_chats.h"
#include "app/studio/conversation/vscode_history_reader.h"

#include <QDateTime>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brevanta {

namespace {

// The sequences 43 to 45 are the end of an archive of 45, so the page below gives 45 as its total
// and 43 as the point to continue before.
const JsonArray readerItems{
    Json{{"sequence", 43}, {"item_id", "m43"}, {"role", "user"},
         {"text", "Перенеси проверку токена в отдельный модуль и добавь тесты на истёкший токен."}},
    Json{{"sequence", 44}, {"item_id", "m44"}, {"role", "assistant"}, {"phase", "final_answer"},
         {"text", "Готово: проверка теперь в auth/token_check.py, добавлены три теста, все проходят."}},
    Json{{"sequence", 45}, {"item_id", "m45"}, {"role", "assistant"}, {"phase", "commentary"}, {"pending", true},
         {"text", "Проверяю, где ещё используется старая функция проверки…"}},
};

QCoro::Task<JsonObject> readerStatus()
{
    co_return JsonObject{{"conversation_id", "showcase"}, {"history_paging", "before-v1"}, {"history_state", "ready"},
                         {"archive_total", 45},           {"history_mutable", true},       {"history_pending_revision", "1"},
                         {"history_has_pending", true},   {"cached_history", true},        {"messages", Json::array()}};
}

// The newest page only: the three messages above, with older ones left on the relay.
QCoro::Task<JsonObject> readerPage(QString path)
{
    // Only the request for the newest page is answered; one with "before=43" does not contain this
    // text and fails. The path is taken by value, so the coroutine keeps its own copy.
    if (!path.contains(QStringLiteral("before=0")))
        throw ValidationFailure(QStringLiteral("Страница недоступна"));
    co_return JsonObject{{"conversation_id", "showcase"}, {"items", readerItems}, {"total", 45},
                         {"has_more", true},              {"direction", "backward"}, {"next_before", 43}};
}

QCoro::Task<VscodeHistorySource> showcaseSource(Json)
{
    VscodeHistorySource source;
    source.id = QStringLiteral("showcase");
    source.valid = [] { return true; };
    source.status = [] { return readerStatus(); };
    // A plain lambda that calls a named coroutine, so the running task does not depend on the
    // lambda object staying alive.
    source.page = [](QString path) { return readerPage(std::move(path)); };
    co_return source;
}

QCoro::Task<bool> continued(Json)
{
    co_return false;
}

QCoro::Task<JsonArray> failingCatalog()
{
    throw RelayFailure(503, QStringLiteral("Каталог недоступен"));
    // Not reached, but the keyword makes this function a coroutine: the failure is then delivered
    // when the task is awaited, where a plain function would throw at the call itself.
    co_return JsonArray();
}

QCoro::Task<bool> noReader(VscodeHistoryReaderModel::Input)
{
    co_return false;
}

Json chat(const char *id, const char *name, const char *last, const char *status, qint64 updated, bool archived = false)
{
    Json entry{{"id", id},
               {"name", name},
               {"messages", Json::array({{{"role", "assistant"}, {"text", last}}})},
               {"last_turn_status", status},
               {"updated_at", updated}};
    // The key is present only for archived chats; the others have no "archived" entry at all.
    if (archived)
        entry["archived"] = true;
    return entry;
}

} // namespace

QWidget *vscodeShowcase(const QString &scene)
{
    if (scene == QLatin1String("vscode-reader")) {
        auto *reader = new VscodeHistoryReader({Json{{"id", "t1"}, {"name", "Рефакторинг проверки токенов"}},
                                                showcaseSource, continued});
        // Drops any window flags, so the reader can sit inside the frame as an ordinary child.
        reader->setWindowFlags(Qt::Widget);
        return reader;
    }
    // Times are counted back from now, so the ages stay the same on each run: ten minutes, two
    // hours, one day and, for the archived chat, thirty days.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    Json data{{"vscode_chats",
               Json::array({chat("t1", "Рефакторинг проверки токенов", "Готово: проверка теперь в отдельном модуле.",
                                 "completed", now - 600),
                            chat("t2", "Миграция базы на новую схему", "Миграция прервана на шаге 3 из 5.", "interrupted",
                                 now - 7200),
                            chat("t3", "Сборка под ARM", "Сборка падает на линковке libssl.", "failed", now - 86400),
                            chat("t4", "Старый прототип отчётов", "Отчёт собран, графики в docs/report.html.",
                                 "completed", now - 30 * 86400, true)})},
              {"vscode_checked_at", now - 60},
              {"vscode_error", nullptr}};
    auto *page = new VscodeChats({data, continued, {}, showcaseSource, failingCatalog}, noReader);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(page);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which turns background filling on for the widget it receives.
    content->setAutoFillBackground(false);
    return scroll;
}

} // namespace brevanta
