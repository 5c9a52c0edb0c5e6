#pragma once

#include "app/common/failures.h"
#include "app/integrations/document_services.h"

#include <map>

namespace brevanta::test {

// The document worker and file choosers answered from memory at once: each operation with its
// reply, an operation without one refused with the missing-installation text.
class ScriptedDocumentServices : public DocumentServices
{
public:
    QCoro::Task<JsonObject> call(QString operation, JsonObject, bool) override
    {
        const auto found = replies.find(operation);
        if (found == replies.end())
            throw Failure(QStringLiteral("Обработка документов на этом устройстве ещё не установлена"));
        // Copies: co_return moves from a named member.
        JsonObject reply = found->second;
        co_return reply;
    }
    QCoro::Task<std::optional<QString>> chooseFile(QString) override { return chosenPath(); }
    QCoro::Task<std::optional<QString>> chooseDestination(QString) override { return chosenPath(); }

    std::map<QString, JsonObject> replies;
    std::optional<QString> chosen;

private:
    QCoro::Task<std::optional<QString>> chosenPath()
    {
        std::optional<QString> path = chosen;
        co_return path;
    }
};

} // namespace brevanta::test
