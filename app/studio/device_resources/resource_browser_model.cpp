/*
 * Keeps the place being browsed on another device and loads its entries page by page. A place is
 * an optional root plus a path inside it; without a root the list of roots is shown. The
 * navigation methods first change the place or pick a cursor and then go through load(), the one
 * method that sends requests and stores replies. The flag m_busy lets one request run at a time,
 * and key() tells load() whether the place changed while it waited. Each load emits changed when
 * it starts and again when it ends, provided the model still exists.
 */
#include "app/studio/device_resources/resource_browser_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/russian_plural.h"
#include "app/network/network_link.h"
#include "app/resources/resource_message.h"
#include "app/studio/device_resources/resource_requests.h"

#include <QPointer>

#include <cstdint>

namespace brevanta {

const QString ResourceBrowserModel::rootsTitle = QStringLiteral("Разрешённые папки");
const QString ResourceBrowserModel::subtitle = QStringLiteral("Только просмотр. Ссылки и закрытые папки не открываются.");
const QString ResourceBrowserModel::upTooltip = QStringLiteral("Вверх");
const QString ResourceBrowserModel::refreshTooltip = QStringLiteral("Обновить список");
const QString ResourceBrowserModel::emptyText
    = QStringLiteral("Нет доступных элементов. Папки разрешаются на самом устройстве.");
const QString ResourceBrowserModel::folderText = QStringLiteral("Папка");
const QString ResourceBrowserModel::backLabel = QStringLiteral("Назад");
const QString ResourceBrowserModel::nextLabel = QStringLiteral("Далее");

ResourceBrowserModel::ResourceBrowserModel(NetworkLink &link, QString deviceId, QString deviceName, QObject *parent)
    : ResourceBrowserModel(linkResourceRequest(link), std::move(deviceId), std::move(deviceName), parent)
{
}

ResourceBrowserModel::ResourceBrowserModel(Request request, QString deviceId, QString deviceName, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_deviceId(std::move(deviceId))
    , m_deviceName(std::move(deviceName))
{
}

ResourceBrowserModel::~ResourceBrowserModel() = default;

QString ResourceBrowserModel::title() const
{
    if (!m_rootId)
        return rootsTitle;
    // Root "Docs" gives "Docs/" at its top folder and "Docs/a/b" two folders down.
    return m_rootName.value_or(QString()) + QLatin1Char('/') + m_path;
}

// Gives one row for each entry in the same order, which open() relies on when it uses a row index
// to pick from m_entries.
std::vector<ResourceBrowserModel::Row> ResourceBrowserModel::rows() const
{
    std::vector<Row> shown;
    for (const Json &entry : m_entries) {
        Row row;
        row.name = jsonMemberTextForm(entry, "name").value_or(QString());
        if (!m_rootId) {
            row.folder = true;
        } else {
            row.folder = jsonMemberAs<bool>(entry, "directory").value_or(false);
            // The three noun forms follow the Russian plural rule, as in 1 байт, 2 байта, 5 байт.
            // A size that cannot be read counts as 0.
            row.subtitle = row.folder ? folderText
                                      : countedNoun(jsonMemberAs<std::int64_t>(entry, "size").value_or(0),
                                                    QStringLiteral("байт"), QStringLiteral("байта"), QStringLiteral("байт"));
        }
        row.opens = row.folder && !m_busy;
        shown.push_back(std::move(row));
    }
    return shown;
}

// Names the place for comparison: "null/" at the list of roots, "r1/a/b" for path "a/b" in the
// root with id "r1". The page cursor is not part of it, since paging is refused during a request.
QString ResourceBrowserModel::key() const
{
    return m_rootId.value_or(QStringLiteral("null")) + QLatin1Char('/') + m_path;
}

QCoro::Task<> ResourceBrowserModel::load(QString after)
{
    // A call during a request does nothing itself; if the place was changed before the call, the
    // running load notices that at its end.
    if (m_busy)
        co_return;
    m_busy = true;
    // The key is taken before the request starts, so that it describes the place the reply will
    // belong to.
    const QString noted = key();
    emit changed();
    const bool top = !m_rootId;
    QString action = QStringLiteral("file.resources");
    Json value = Json::object();
    if (!top) {
        action = QStringLiteral("file.list");
        value = Json{{"resource", *m_rootId}, {"path", m_path}, {"limit", pageSize}, {"after", after}};
    }
    // The page may be closed during the wait and take the model with it, so after the await no
    // member may be touched before self is checked.
    const QPointer<ResourceBrowserModel> self(this);
    try {
        QCoro::Task<Json> requesting = m_request(m_deviceId, std::move(action), std::move(value));
        const Json reply = co_await std::move(requesting);
        if (self && key() == noted) {
            // Cursor, entries and next cursor are replaced together, so they describe the same
            // page of the same folder.
            m_cursor = after;
            m_entries = jsonMemberAs<JsonArray>(reply, top ? "roots" : "entries").value_or(JsonArray());
            m_nextCursor = jsonMemberAs<QString>(reply, "next");
            m_message.reset();
        }
    } catch (const std::exception &failure) {
        if (self)
            m_message = resourceMessage(failure);
    }
    if (!self)
        co_return;
    m_busy = false;
    emit changed();
    // The user moved on while the request ran: what is shown now gets its own first page.
    if (key() != noted) {
        // With key "r1/a/b" noted and up() called meanwhile, the key is now "r1/a": the reply was
        // dropped above and this loads "r1/a". It must come after m_busy is cleared, or the nested
        // load would return at once.
        QCoro::Task<> reloading = load(QString());
        co_await std::move(reloading);
    }
}

QCoro::Task<> ResourceBrowserModel::open(int index)
{
    // The index is checked against fresh rows, which also turns away files and any press during a
    // request, as opens is false for both.
    const std::vector<Row> shown = rows();
    if (index < 0 || index >= int(shown.size()) || !shown[size_t(index)].opens)
        co_return;
    const Json &entry = m_entries[size_t(index)];
    if (!m_rootId) {
        m_rootId = jsonMemberTextForm(entry, "id").value_or(QString());
        m_rootName = shown[size_t(index)].name;
        m_path.clear();
    } else {
        // From path "a", opening "b" gives "a/b"; from an empty path it gives just "b", without a
        // leading slash.
        m_path = m_path.isEmpty() ? shown[size_t(index)].name : m_path + QLatin1Char('/') + shown[size_t(index)].name;
    }
    // The stacked cursors belong to the folder being left and mean nothing in the new one.
    m_backStack.clear();
    QCoro::Task<> loading = load(QString());
    co_await std::move(loading);
}

QCoro::Task<> ResourceBrowserModel::up()
{
    if (!m_rootId)
        co_return;
    // An empty path is the root's own top folder, so the step up from there leads back to the list
    // of roots.
    if (m_path.isEmpty()) {
        m_rootId.reset();
        m_rootName.reset();
    } else {
        const qsizetype slash = m_path.lastIndexOf(QLatin1Char('/'));
        // "a/b/c" becomes "a/b", while "a" has no slash and becomes the empty path.
        m_path = slash < 0 ? QString() : m_path.left(slash);
    }
    m_backStack.clear();
    QCoro::Task<> loading = load(QString());
    co_await std::move(loading);
}

QCoro::Task<> ResourceBrowserModel::next()
{
    if (m_busy || !m_nextCursor)
        co_return;
    // The cursor of the page being left is what back() will need. After moving on from pages with
    // cursors A and B the stack holds A, B, and back() takes B.
    m_backStack.push_back(m_cursor);
    QCoro::Task<> loading = load(*m_nextCursor);
    co_await std::move(loading);
}

QCoro::Task<> ResourceBrowserModel::back()
{
    if (m_busy || m_backStack.empty())
        co_return;
    // The cursor is copied out first because pop_back() destroys the element.
    const QString previous = m_backStack.back();
    m_backStack.pop_back();
    QCoro::Task<> loading = load(previous);
    co_await std::move(loading);
}

QCoro::Task<> ResourceBrowserModel::refresh()
{
    QCoro::Task<> loading = load(QString());
    co_await std::move(loading);
}

} // namespace brevanta
