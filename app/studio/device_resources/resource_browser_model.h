#pragma once

#include "app/common/json.h"
#include "app/studio/device_resources/resource_requests.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace brevanta {

class NetworkLink;

// The logic of the read-only browser of the folders another device opened for the network: its
// roots, then a folder's entries in pages of 20 with a stack of the earlier pages' cursors. One
// request at a time; a reply for a folder the user has left meanwhile is dropped and the folder
// now shown is loaded instead.
class ResourceBrowserModel : public QObject
{
    Q_OBJECT

public:
    using Request = ResourceRequest;

    // A row of the list.
    struct Row
    {
        QString name;
        bool folder = false;
        // "Папка" or the size in bytes inside a root; none at the top.
        std::optional<QString> subtitle;
        // A tap opens it now.
        bool opens = false;
    };

    static constexpr int pageSize = 20;

    // Requests go through short-lived device action services of `link`.
    ResourceBrowserModel(NetworkLink &link, QString deviceId, QString deviceName, QObject *parent = nullptr);
    ResourceBrowserModel(Request request, QString deviceId, QString deviceName, QObject *parent = nullptr);
    ~ResourceBrowserModel() override;

    const QString &deviceName() const { return m_deviceName; }
    const std::optional<QString> &rootId() const { return m_rootId; }
    const QString &path() const { return m_path; }
    const JsonArray &entries() const { return m_entries; }
    const std::optional<QString> &nextCursor() const { return m_nextCursor; }
    const QString &cursor() const { return m_cursor; }
    const std::vector<QString> &backStack() const { return m_backStack; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &message() const { return m_message; }

    // "Разрешённые папки" at the top, else the root's name, "/" and the path.
    QString title() const;
    std::vector<Row> rows() const;
    // The list is shown; else the empty text.
    bool showsList() const { return m_busy || !m_entries.empty(); }
    // Inside a root: the paging buttons are shown.
    bool showsPaging() const { return m_rootId.has_value(); }
    bool canGoUp() const { return !m_busy && m_rootId; }
    bool canRefresh() const { return !m_busy; }
    bool canGoBack() const { return !m_busy && !m_backStack.empty(); }
    bool canGoNext() const { return !m_busy && m_nextCursor; }

    // Loads the page after `after` ("" for the first page) of what is shown now.
    QCoro::Task<> load(QString after);
    // The actions of the page's controls.
    QCoro::Task<> open(int index);
    QCoro::Task<> up();
    QCoro::Task<> next();
    QCoro::Task<> back();
    QCoro::Task<> refresh();

    static const QString rootsTitle;
    static const QString subtitle;
    static const QString upTooltip;
    static const QString refreshTooltip;
    static const QString emptyText;
    static const QString folderText;
    static const QString backLabel;
    static const QString nextLabel;

signals:
    void changed();

private:
    QString key() const;

    Request m_request;
    QString m_deviceId;
    QString m_deviceName;
    std::optional<QString> m_rootId;
    std::optional<QString> m_rootName;
    QString m_path;
    JsonArray m_entries;
    std::optional<QString> m_nextCursor;
    QString m_cursor;
    std::vector<QString> m_backStack;
    bool m_busy = false;
    std::optional<QString> m_message;
};

} // namespace brevanta
