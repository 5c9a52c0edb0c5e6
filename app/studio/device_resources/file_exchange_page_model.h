#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace brevanta {

class NetworkLink;

// The logic of the panel «Файлы моей сети»: the network's one list of shared files, refreshed every
// 5 s one request at a time, and the actions on it (add a file, save one here, open its folder,
// delete it from the relay), one at a time. A list or action that ends after the account scope
// changed, or after the model went, is dropped.
class FileExchangePageModel : public QObject
{
    Q_OBJECT

public:
    // An action's result text, or none to clear the message.
    using Action = std::function<QCoro::Task<std::optional<QString>>()>;

    // What a card of the list shows.
    struct Card
    {
        // The item's place in items().
        int index = 0;
        QString name;
        // The size and " · Доступен на всех устройствах сети".
        QString detail;
        QString state;
        bool canSave = false;
        bool canOpenFolder = false;
        bool canDelete = false;
    };

    static constexpr std::chrono::seconds refreshPeriod{5};

    // `hostId` is passed on to the upload; `accountReady`: signed in and trusted, which adding needs.
    // Starts listing at once.
    FileExchangePageModel(NetworkLink &link, QString hostId, bool accountReady, QObject *parent = nullptr);
    ~FileExchangePageModel() override;

    bool refreshing() const { return m_refreshing; }
    bool busy() const { return m_busy; }
    qint64 received() const { return m_received; }
    qint64 total() const { return m_total; }
    const std::optional<QString> &message() const { return m_message; }
    const JsonArray &items() const { return m_items; }
    bool accountReady() const { return m_accountReady; }

    // "Добавить файл" may start.
    bool canAdd() const;
    // The line under the progress bar while busy.
    QString progressText() const;
    // The cards to show: the items less the hidden task files, in the relay's order.
    std::vector<Card> cards() const;
    // Whether an item of this name stays out of the list.
    static bool hiddenName(const QString &name);

    // Fetches the list; returns at once while one is fetched or while the device is not trusted.
    QCoro::Task<> refresh();
    // Runs one action: busy meanwhile, its result or failure text in message(), then a refresh.
    QCoro::Task<> run(Action action);
    // The actions of the buttons; `index` is a card's place in items().
    QCoro::Task<> add();
    QCoro::Task<> save(int index);
    QCoro::Task<> openFolder(int index);
    QCoro::Task<> remove(int index);

    // The progress of the running transfer.
    void progress(qint64 received, qint64 total);

    static const QString title;
    static const QString scopeText;
    static const QString signInHint;
    static const QString emptyText;
    static const QString addLabel;
    static const QString refreshLabel;
    static const QString saveLabel;
    static const QString openFolderLabel;
    static const QString deleteLabel;

signals:
    void changed();

private:
    void accountChanged();
    // The link's account scope: base, network, device, sign-in and trust.
    QString currentScope() const;
    JsonObject item(int index) const;
    // The progress function handed to the transfers: dropped once the model went.
    std::function<void(qint64, qint64)> progressListener();

    QPointer<NetworkLink> m_link;
    QString m_hostId;
    bool m_accountReady;
    bool m_refreshing = false;
    bool m_busy = false;
    qint64 m_received = 0;
    qint64 m_total = 0;
    std::optional<QString> m_message;
    JsonArray m_items;
    QString m_scope;
    OwnedTimer m_timer;
};

} // namespace brevanta
