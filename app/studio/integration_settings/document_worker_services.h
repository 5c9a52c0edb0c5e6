#pragma once

#include "app/host/document_client.h"
#include "app/integrations/document_services.h"

namespace brevanta {

// The document workbench's services on this computer: the installed document worker of the
// data directory and the desktop's file choosers.
class DocumentWorkerServices : public DocumentServices
{
public:
    explicit DocumentWorkerServices(QString dataDirectory);

    QCoro::Task<JsonObject> call(QString operation, JsonObject args, bool owner) override;
    QCoro::Task<std::optional<QString>> chooseFile(QString title) override;
    QCoro::Task<std::optional<QString>> chooseDestination(QString fileName) override;

private:
    DocumentClient m_client;
};

} // namespace brevanta
