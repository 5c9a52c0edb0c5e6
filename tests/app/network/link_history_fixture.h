/*
 * Starts link tests from a signed-in, trusted computer whose relay also serves chat history. The
 * state is set on the link directly, so no login runs. The helpers then drive catalog and history
 * calls through that link, with the history routes on the same relay double.
 */
#pragma once

#include "app/network/vscode_history_sync.h"
#include "tests/app/network/link_fixture.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/relay_history_routes.h"
#include "tests/support/app/scripted_controller.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"

namespace brevanta::test {

inline const std::string conversationId = "c0ffee";

// A computer signed in to network "net-1" as device "dev-1", with the history routes.
class LinkHistory : public LinkTest
{
protected:
    LinkHistory()
    {
        link.setStateForTest({
            .token = QStringLiteral("tok"),
            .deviceId = QStringLiteral("dev-1"),
            .networkId = QStringLiteral("net-1"),
            .signedIn = true,
            .trusted = true
        });
    }

    QString catalogFailure()
    {
        return failureMessage([&] { runTask(link.vscodeCatalog(QStringLiteral("dev 2"))); });
    }

    static Json catalogPage(const Json &items, const Json &next)
    {
        return Json{{"protocol", 1}, {"items", items}, {"next_cursor", next}};
    }

    // The relay source of chat "t1" on computer "dev-2".
    VscodeHistorySource relaySource()
    {
        // The resolved chat is set before the call, because the next line runs the history task to
        // its end.
        routes.resolved = {{"thread_id", "t1"}, {"host_id", "dev-2"}, {"conversation_id", conversationId}};
        return runTask(link.vscodeHistory(Json{{"id", "t1"}}, QStringLiteral("dev-2")));
    }

    // A member of the derived class, so it is built after the relay it refers to and destroyed
    // before it.
    RelayHistoryRoutes routes{relay};
};

} // namespace brevanta::test
