#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "tests/support/app/app_relay_paths.h"

#include <QSet>

namespace brevanta::test {
namespace {

// The relay paths of the application's sources whose replies no case changes yet, each as the
// reading of the sources shows it: "METHOD pattern", "?" for a method it cannot tell, "/…" after a
// path it sees only the start of.
const QStringList &awaitingRelayReplyRows()
{
    static const QStringList awaiting{
        // control
        "? /api/conversations/*/messages",
        // network
        "GET /api/transfers",
        "POST /api/conversations/archive",
        "GET /api/hosts/*/view",
        "POST /api/transfers/*/receipt",
        "POST /api/auth/flows",
        "? /api/auth/flows/*/*",
        "? /api/auth/browser/*",
        "GET /api/auth/methods",
        "GET /api/auth/account",
        "POST /api/logout",
        "POST /api/register",
        "POST /api/vscode-history/*/load",
        "GET /api/vscode-history/resolve",
        "? /api/conversations/*",
        "GET /api/security/pairings/*/result",
        "POST /api/security/pairings/*",
        "DELETE /api/transfers/*",
        "GET /api/dictations/*",
        "GET /api/security/restored-grants",
        "? /api/jobs/…",
        "? /api/conversations/…",
        "GET /api/conversations/*",
        "GET /api/jobs",
        "POST /api/auth/remembered/ack",
        "? /api/auth/remembered/*/begin",
        "POST /api/auth/remembered/finish",
        "POST /api/auth/remembered/result",
        "POST /api/auth/remembered/recover",
        "GET /api/auth/installations/current",
        "POST /api/auth/installations/challenge",
        "POST /api/auth/installations/bind",
        "POST /api/auth/installations/ack",
        "POST /api/auth/installations/restore",
        "POST /api/auth/installations/result",
        "GET /api/dictations",
        "POST /api/dictations/*/claim",
        "POST /api/dictations/*/result",
        "GET /api/vscode-history/work",
        "POST /api/vscode-history/catalog",
        "POST /api/vscode-history/*/begin",
        "? /api/vscode-history/*",
        // resources
        "GET /api/resource-capabilities/*",
        "POST /api/resource-actions",
        "GET /api/resource-actions/*",
        "POST /api/files/shared",
        "POST /api/transfers",
        "? /api/transfers/*/content",
        "? /api/files/shared/*/receipt",
        "? /api/transfers/*/receipt",
        "GET /api/resource-audio/*",
        "POST /api/resource-audio",
        "PUT /api/resource-audio/*",
        // studio
        "GET /api/files/shared",
        "POST /api/commands",
        "POST /api/auth/password",
        "POST /api/jobs/*/reply",
        "POST /api/jobs/*/stop",
        "? /api/commands",
        "? /api/conversations/*/commands",
        "GET /api/conversations/current",
        "POST /api/conversations/*/select",
        "? /api/desktop-updates/artifacts/*",
        "? /api/desktop-updates/linux/*/latest.json",
        // trust
        "? /api/power-membership/*",
        "POST /api/auth/owner-recovery/result",
        "POST /api/auth/owner-recovery/begin",
        "POST /api/auth/owner-recovery/finish",
        "GET /api/auth/owner-recovery/status",
        // usage
        "GET /api/usage/access",
        "POST /api/usage/ingest",
        "? /api/usage/receipt/*",
        "? /api/usage/report",
        // wake
        "GET /api/wake-task-status/*",
        "GET /api/wake-permission/*",
        "POST /api/wake-permission",
    };
    return awaiting;
}

QString keyOf(const AppRelayPath &path)
{
    return (path.method.isEmpty() ? QStringLiteral("?") : path.method) + u' ' + path.pattern
           + (path.open ? QStringLiteral("/…") : QString());
}

// A relay path added to the application fails here until it has its row in the table, or is
// named among those awaiting one; a row or a name the sources no longer build fails too.
TEST(RelayReplyRoutes, EveryRelayPathTheApplicationBuildsHasARowOrAwaitsOne)
{
    // The local messaging, browser and document services are no relay.
    const std::vector<AppRelayPath> paths
        = relayPathsInApp(QStringLiteral(BREVANTA_APP_SOURCE), {"integrations", "studio/integration_settings"});
    QSet<QString> rows;
    for (const RelayReplyRow &row : relayReplyRows())
        rows.insert(row.method + u' ' + row.pattern);
    const QStringList &awaiting = awaitingRelayReplyRows();
    QSet<QString> read;
    QStringList unanswered;
    for (const AppRelayPath &path : paths) {
        const QString key = keyOf(path);
        if (!rows.contains(key) && !awaiting.contains(key) && !read.contains(key))
            unanswered.append(QStringLiteral("no row for %1 (%2)").arg(key, path.where));
        read.insert(key);
    }
    for (const QString &key : rows) {
        if (!read.contains(key))
            unanswered.append(QStringLiteral("a row the sources no longer build: %1").arg(key));
        if (awaiting.contains(key))
            unanswered.append(QStringLiteral("has its row, so awaits none: %1").arg(key));
    }
    for (const QString &key : awaiting) {
        if (!read.contains(key))
            unanswered.append(QStringLiteral("awaits a row but is no longer built: %1").arg(key));
    }
    EXPECT_TRUE(unanswered.isEmpty()) << unanswered.join(u'\n').toStdString();
}

} // namespace
} // namespace brevanta::test
