#pragma once

#include "app/common/json.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/local_relay_names.h"

#include <functional>
#include <vector>

namespace brevanta::test {

// The relay's routes for reading VS Code history, answered from what a test sets here: the pages
// of a computer's chat catalogue, the resolution of a chat to its relay conversation, that
// conversation's status and messages, and the answer to a whole-history load.
class RelayHistoryRoutes
{
public:
    explicit RelayHistoryRoutes(RelayDouble &relay);

    // Answered in turn to GET "/api/vscode-history/catalog"; the last one repeats.
    std::vector<Json> catalogPages;
    // Runs while a catalogue page is answered, as if it happened while the page was on its way.
    std::function<void()> duringCatalogPage;
    // GET "/api/vscode-history/resolve".
    Json resolved;
    // GET "/api/conversations/<id>" and "/api/conversations/<id>/messages".
    Json conversation;
    Json messages;
    // POST "/api/vscode-history/<id>/load".
    RelayReply load = RelayReply::json({{"ok", true}});

private:
    std::size_t m_catalogAnswered = 0;
};

} // namespace brevanta::test
