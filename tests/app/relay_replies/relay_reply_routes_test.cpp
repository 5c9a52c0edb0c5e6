#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "tests/support/app/app_relay_paths.h"

#include <QSet>

#include <algorithm>

namespace brevanta::test {
namespace {

// The relay paths of the application's sources whose replies it never reads, each as the reading
// of the sources shows it: "METHOD pattern", "?" for a method it cannot tell, "/…" after a path it
// sees only the start of.
const QStringList &unreadRelayPaths()
{
    static const QStringList unread{
        // The browser sign-in page: the application only checks that the browser opens this address.
        "? /api/auth/browser/*",
    };
    return unread;
}

QString keyOf(const AppRelayPath &path)
{
    return (path.method.isEmpty() ? QStringLiteral("?") : path.method) + u' ' + path.pattern
           + (path.open ? QStringLiteral("/…") : QString());
}

// Whether `row` answers `path`: the same method and pattern, or, where the reading cannot tell the
// method or sees only the start of the path, the same pattern or one under it.
bool answers(const RelayReplyRow &row, const AppRelayPath &path)
{
    if (path.open)
        return row.pattern.startsWith(path.pattern + u'/');
    return row.pattern == path.pattern && (path.method.isEmpty() || row.method == path.method);
}

bool hasRow(const AppRelayPath &path)
{
    const std::vector<RelayReplyRow> &rows = relayReplyRows();
    return std::any_of(rows.begin(), rows.end(), [&path](const RelayReplyRow &row) { return answers(row, path); });
}

// A relay path added to the application fails here until it has its row in the table, or is
// named among those whose reply it never reads; a row or a name the sources no longer build fails too.
TEST(RelayReplyRoutes, EveryRelayPathTheApplicationBuildsHasARowOrIsNeverRead)
{
    // The local messaging, browser and document services are no relay.
    const std::vector<AppRelayPath> paths
        = relayPathsInApp(QStringLiteral(BREVANTA_APP_SOURCE), {"integrations", "studio/integration_settings"});
    const QStringList &unread = unreadRelayPaths();
    QSet<QString> read;
    QStringList unanswered;
    for (const AppRelayPath &path : paths) {
        const QString key = keyOf(path);
        const bool answered = hasRow(path);
        if (!answered && !unread.contains(key) && !read.contains(key))
            unanswered.append(QStringLiteral("no row for %1 (%2)").arg(key, path.where));
        if (answered && unread.contains(key) && !read.contains(key))
            unanswered.append(QStringLiteral("has its row, so is read: %1").arg(key));
        read.insert(key);
    }
    for (const RelayReplyRow &row : relayReplyRows()) {
        if (std::none_of(paths.begin(), paths.end(), [&row](const AppRelayPath &path) { return answers(row, path); }))
            unanswered.append(QStringLiteral("a row the sources no longer build: %1 %2").arg(row.method, row.pattern));
    }
    for (const QString &key : unread) {
        if (!read.contains(key))
            unanswered.append(QStringLiteral("named unread but no longer built: %1").arg(key));
    }
    EXPECT_TRUE(unanswered.isEmpty()) << unanswered.join(u'\n').toStdString();
}

} // namespace
} // namespace brevanta::test
