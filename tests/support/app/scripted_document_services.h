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
        co_return found->second;
    }
    QCoro::Task<std::optional<QString>> chooseFile(QString) override { co_return chosen; }
    QCoro::Task<std::optional<QString>> chooseDestination(QString) override { co_return chosen; }

    std::map<QString, JsonObject> replies;
    std::optional<QString> chosen;
};

} // namespace brevanta::test
