#pragma once

#include "app/common/json.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace brevanta {

class NetworkLink;

// Sign-in through the system browser for one link: sign in ("login"), add a sign-in method to
// the account ("link") or confirm the identity again ("reauth"). The relay opens a flow, the
// browser completes it, and the flow's result comes back sealed under a key the relay gave when
// it opened. The open flow is journaled in the profile, so a restart can resume or cancel it.
// A change notifier.
class IdentityLogin : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds pollDelay{3};

    explicit IdentityLogin(NetworkLink &link);

    // Reloads the relay's sign-in methods and, when signed in, the account's.
    QCoro::Task<> refresh();
    // Opens a flow with `method` ("google", "passkey") and runs it to its end. Does nothing while
    // busy or while an account change is blocked.
    QCoro::Task<> start(QString method, bool link = false, std::optional<QString> password = std::nullopt,
                        bool reauthenticate = false);
    // Continues the journaled flow.
    QCoro::Task<> resume();
    // Cancels the journaled flow at the relay and forgets it.
    QCoro::Task<> cancel();
    // No notification after this; a running poll stops without touching the journal, while a flow
    // being opened is still journaled and its page still opened.
    void dispose();

    // "identity-flow.private.json" in the profile.
    QString journal() const;

    // Opens the flow's page in the desktop's browser.
    static QCoro::Task<> openIdentityBrowser(NetworkLink &link, QString address);

    JsonObject methods;
    JsonObject account;
    std::optional<QString> message;
    bool busy = false;
    bool waiting = false;
    bool disposed = false;

signals:
    void changed();

private:
    QCoro::Task<> runFlow(QString method, bool link, std::optional<QString> password, bool reauthenticate);
    QCoro::Task<> poll();
    QCoro::Task<> whileBusy(std::function<QCoro::Task<>()> work);
    // Applies a completed flow's result unless the journal says it was applied; then acknowledges.
    QCoro::Task<> complete(Json journal, JsonObject reply);
    QCoro::Task<> applyResult(const QString &purpose, Json result);
    // Fails unless the reply opened a flow whose page is the relay's own at `base`.
    static void checkFlowReply(const JsonObject &reply, const QUrl &base);
    Json readJournal() const;
    static void writeJournal(const QString &path, const Json &journal);
    void removeJournal() const;
    // The relay path of the journal's flow: "/api/auth/flows/<id>/<action>".
    static QString flowPath(const Json &journal, const char *action);
    void notify();

    NetworkLink &m_link;
};

} // namespace brevanta
