/*
 * Keeps a list of shared files for a view and carries out the actions on it, announcing state
 * changes through changed(). refresh() replaces m_items with the server's reply, and cards()
 * derives from it what is drawn. add(), save() and remove() wrap their work in an Action and hand
 * it to run(), which holds m_busy, turns the result or exception into m_message and then lists
 * again. The coroutines can outlast the model, so after an await they test a QPointer before
 * touching members. The listing also compares the account scope before and after its request.
 */
#include "app/studio/device_resources/file_exchange_page_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/host/desktop_platform.h"
#include "app/network/network_link.h"
#include "app/resources/file_exchange.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace brevanta {

namespace {

// openFolder() answers with this both for an id of the wrong form and for a folder that does not
// exist.
const QString noLocalFolder = QStringLiteral("Локальная папка не найдена");

// Accepts exactly 40 lower-case hex digits. The pattern is anchored, so 41 digits or a path
// containing 40 of them fail, and so does the empty text used for a missing id.
bool transferIdText(const QString &id)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{40}")));
    return pattern.match(id).hasMatch();
}

QString stateText(const QString &state)
{
    if (state == QLatin1String("ready"))
        return QStringLiteral("Готов к получению");
    if (state == QLatin1String("delivered"))
        return QStringLiteral("Получатель подтвердил сохранение");
    // Any other state ends here, including the empty text cards() passes when the member is
    // missing.
    return QStringLiteral("Загрузка не завершена");
}

} // namespace

const QString FileExchangePageModel::title = QStringLiteral("Файлы моей сети");
const QString FileExchangePageModel::scopeText
    = QStringLiteral("Один список на телефоне, Windows и Linux. До 25 МиБ на файл, хранение до суток. "
                     "Сохранение и запуск — только по вашему нажатию.");
const QString FileExchangePageModel::signInHint = QStringLiteral("Для добавления файла войдите в аккаунт сети.");
const QString FileExchangePageModel::emptyText
    = QStringLiteral("Передач пока нет. Выберите файл, чтобы отправить его на другое устройство.");

const QString FileExchangePageModel::addLabel = QStringLiteral("Добавить файл");
const QString FileExchangePageModel::refreshLabel = QStringLiteral("Обновить список");
const QString FileExchangePageModel::saveLabel = QStringLiteral("Сохранить на этот компьютер");
const QString FileExchangePageModel::openFolderLabel = QStringLiteral("Открыть папку на ПК");
const QString FileExchangePageModel::deleteLabel = QStringLiteral("Удалить с сервера");

FileExchangePageModel::FileExchangePageModel(NetworkLink &link, QString hostId, bool accountReady, QObject *parent)
    : QObject(parent)
    , m_link(&link)
    , m_hostId(std::move(hostId))
    , m_accountReady(accountReady)
    , m_scope(currentScope())
{
    connect(&link, &NetworkLink::changed, this, &FileExchangePageModel::accountChanged);
    // A changed() from this first call goes out inside the constructor, before a view can connect,
    // so the view has to draw its first state itself.
    refresh();
    m_timer = link.clock().startTimer(refreshPeriod, false);
    connect(m_timer.get(), &Timer::timeout, this, [this] { refresh(); });
}

FileExchangePageModel::~FileExchangePageModel() = default;

bool FileExchangePageModel::canAdd() const
{
    return !m_busy && m_accountReady && m_link && m_link->scope().trusted;
}

QString FileExchangePageModel::progressText() const
{
    // run() zeroes the total, so this prompt shows until a progress report brings a total of at
    // least 1.
    if (m_total < 1)
        return QStringLiteral("Выберите файл или место сохранения…");
    return fileSize(m_received) + QStringLiteral(" из ") + fileSize(m_total);
}

std::vector<FileExchangePageModel::Card> FileExchangePageModel::cards() const
{
    std::vector<Card> shown;
    for (int index = 0; index < int(m_items.size()); ++index) {
        const Json &entry = m_items[size_t(index)];
        const QString name = jsonMemberTextForm(entry, "name").value_or(QStringLiteral("null"));
        if (hiddenName(name))
            continue;
        const QString state = jsonMemberTextForm(entry, "state").value_or(QString());
        Card card;
        // Counts hidden items too: with a hidden item at 0 and a visible one at 1, the single card
        // gets index 1, and save(1) finds its record in m_items.
        card.index = index;
        card.name = name;
        card.detail = fileSize(jsonMemberAs<std::int64_t>(entry, "size").value_or(0))
                      + QStringLiteral(" · Доступен на всех устройствах сети");
        card.state = stateText(state);
        card.canSave = state == QLatin1String("ready") || state == QLatin1String("delivered");
        card.canOpenFolder = jsonMemberAs<bool>(entry, "saved_on_this_device").value_or(false);
        card.canDelete = jsonMemberAs<bool>(entry, "can_delete").value_or(false);
        shown.push_back(std::move(card));
    }
    return shown;
}

bool FileExchangePageModel::hiddenName(const QString &name)
{
    // The whole name has to match: «Файл-задание-», 32 hex digits and «.json» is hidden, while the
    // same name with 31 digits or an upper-case hex letter is listed.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:Фото|Файл)-задание-[a-f0-9]{32}\\.json")));
    return pattern.match(name).hasMatch();
}

QString FileExchangePageModel::currentScope() const
{
    return m_link ? m_link->historyIdentity() : QString();
}

void FileExchangePageModel::accountChanged()
{
    const QString scope = currentScope();
    // A signal that leaves the scope as it was keeps the list and the message.
    if (scope == m_scope)
        return;
    m_scope = scope;
    m_items.clear();
    m_message.reset();
    emit changed();
    // Returns at once if a listing is in flight; that one drops its reply for the old scope and
    // starts a new listing when it ends.
    refresh();
}

QCoro::Task<> FileExchangePageModel::refresh()
{
    if (m_refreshing || !m_link || !m_link->scope().trusted)
        co_return;
    const QPointer<FileExchangePageModel> self(this);
    m_refreshing = true;
    const QString scope = currentScope();
    emit changed();
    try {
        QCoro::Task<JsonObject> listing = m_link->call(QStringLiteral("/api/files/shared"));
        const Json reply = co_await std::move(listing);
        // Success leaves m_message alone, so the result text of an action survives the listing
        // run() starts after it.
        if (self && currentScope() == scope)
            m_items = jsonField<JsonArray>(reply, "items").value;
    } catch (const std::exception &failure) {
        // The previous items stay on show when a listing fails; the message alone changes.
        if (self && currentScope() == scope)
            m_message = failureText(failure);
    }
    if (!self)
        co_return;
    m_refreshing = false;
    emit changed();
    // The list of an older scope was dropped: list the current one.
    if (currentScope() != scope)
        refresh();
}

// Has no busy check of its own, so callers test m_busy first. The action is taken by value because
// a coroutine lambda keeps its captures in the function object, not in its own frame: the copy
// here keeps them alive until the await ends, where a reference could dangle.
QCoro::Task<> FileExchangePageModel::run(Action action)
{
    const QPointer<FileExchangePageModel> self(this);
    m_busy = true;
    m_received = 0;
    m_total = 0;
    m_message.reset();
    emit changed();
    try {
        QCoro::Task<std::optional<QString>> acting = action();
        const std::optional<QString> result = co_await std::move(acting);
        if (self)
            m_message = result;
    } catch (const std::exception &failure) {
        if (self)
            m_message = failureText(failure);
    }
    if (!self)
        co_return;
    // Cleared before the listing, so the next action need not wait for the list to arrive.
    m_busy = false;
    emit changed();
    QCoro::Task<> listing = refresh();
    co_await std::move(listing);
}

QCoro::Task<> FileExchangePageModel::add()
{
    if (!canAdd())
        co_return;
    QPointer<NetworkLink> link = m_link;
    const QString hostId = m_hostId;
    auto progress = progressListener();
    QCoro::Task<> running = run([link, hostId, progress]() -> QCoro::Task<std::optional<QString>> {
        QCoro::Task<std::optional<FileExchange::ChosenFile>> choosing
            = FileExchange::choose([] { return DesktopPlatform::chooseFile(); });
        const std::optional<FileExchange::ChosenFile> chosen = co_await std::move(choosing);
        if (!chosen)
            co_return QStringLiteral("Выбор отменён");
        // The link can have gone while the chooser was open, so it is tested again before use.
        if (!link)
            co_return std::nullopt;
        FileExchange exchange(*link);
        FileExchange::Sending sharing;
        sharing.shared = true;
        QCoro::Task<JsonObject> sending = exchange.send(chosen->path, chosen->name, hostId, sharing, progress);
        co_await std::move(sending);
        co_return QStringLiteral("Файл добавлен в общий список вашей сети.");
    });
    co_await std::move(running);
}

QCoro::Task<> FileExchangePageModel::save(int index)
{
    if (m_busy || !m_link)
        co_return;
    QPointer<NetworkLink> link = m_link;
    // Copied before the transfer starts: a refresh meanwhile replaces m_items and could put
    // another file at this index.
    const JsonObject record = item(index);
    auto progress = progressListener();
    QCoro::Task<> running = run([link, record, progress]() -> QCoro::Task<std::optional<QString>> {
        if (!link)
            co_return std::nullopt;
        FileExchange exchange(*link, link->profileDirectory());
        QCoro::Task<bool> saving = exchange.saveOnPhone(record, progress);
        co_await std::move(saving);
        co_return QStringLiteral("Файл сохранён");
    });
    co_await std::move(running);
}

QCoro::Task<> FileExchangePageModel::openFolder(int index)
{
    if (!m_link)
        co_return;
    // Only a transfer id may name a folder: anything else could point outside received_files.
    const QString id = jsonMemberTextForm(Json(item(index)), "id").value_or(QString());
    const QString folder = m_link->profileDirectory() + QStringLiteral("/received_files/") + id;
    Action opening = [id, folder]() -> QCoro::Task<std::optional<QString>> {
        // Tested inside the action, so both ways of running it below pass this check before the
        // folder is opened.
        if (!transferIdText(id) || !QFileInfo(folder).isDir())
            co_return noLocalFolder;
        QCoro::Task<> showing = DesktopPlatform::openDirectory(folder);
        co_await std::move(showing);
        co_return std::nullopt;
    };
    if (!m_busy) {
        QCoro::Task<> running = run(std::move(opening));
        co_await std::move(running);
        co_return;
    }
    // Beside a running transfer: its busy state and progress stay as they are.
    const QPointer<FileExchangePageModel> self(this);
    std::optional<QString> result;
    try {
        // `opening` is a local of this coroutine, which keeps the captured id and folder alive
        // while the task runs.
        QCoro::Task<std::optional<QString>> acting = opening();
        result = co_await std::move(acting);
    } catch (const std::exception &failure) {
        result = failureText(failure);
    }
    if (!self)
        co_return;
    // An opened folder gives no text, which clears the previous message.
    m_message = result;
    emit changed();
}

QCoro::Task<> FileExchangePageModel::remove(int index)
{
    if (m_busy || !m_link)
        co_return;
    QPointer<NetworkLink> link = m_link;
    const QString id = jsonMemberTextForm(Json(item(index)), "id").value_or(QString());
    QCoro::Task<> running = run([link, id]() -> QCoro::Task<std::optional<QString>> {
        // Stands inside the action, so a refusal is thrown within run()'s try block and before the
        // id becomes part of a request path.
        if (!transferIdText(id))
            throw ValidationFailure(QStringLiteral("Недопустимая передача"));
        if (!link)
            co_return std::nullopt;
        QCoro::Task<> deleting = link->callDelete(QStringLiteral("/api/transfers/") + id);
        co_await std::move(deleting);
        co_return QStringLiteral("Передача удалена с сервера. Сохранённые копии остаются на устройствах.");
    });
    co_await std::move(running);
}

void FileExchangePageModel::progress(qint64 received, qint64 total)
{
    m_received = received;
    m_total = total;
    emit changed();
}

JsonObject FileExchangePageModel::item(int index) const
{
    // A bad index or an entry that is not an object gives an empty record. With 3 items, -1 and 3
    // both end here; openFolder() and remove() then find no id and refuse.
    if (index < 0 || index >= int(m_items.size()) || !m_items[size_t(index)].is_object())
        return {};
    return m_items[size_t(index)].get_ref<const JsonObject &>();
}

std::function<void(qint64, qint64)> FileExchangePageModel::progressListener()
{
    // Holds a QPointer instead of a bare `this`, since a transfer goes on after the model is
    // destroyed and may still report.
    return [self = QPointer<FileExchangePageModel>(this)](qint64 received, qint64 total) {
        if (self)
            self->progress(received, total);
    };
}

} // namespace brevanta
