/*
 * Forwards the document workbench's requests: call() goes to the document client built from the
 * data directory, the two choosers go to DesktopPlatform, and each method hands back the callee's
 * task as it is instead of awaiting it here.
 */
#include "app/studio/integration_settings/document_worker_services.h"

#include "app/host/desktop_platform.h"

namespace brevanta {

DocumentWorkerServices::DocumentWorkerServices(QString dataDirectory)
    : m_client(std::move(dataDirectory))
{
}

QCoro::Task<JsonObject> DocumentWorkerServices::call(QString operation, JsonObject args, bool owner)
{
    return m_client.call(std::move(operation), std::move(args), owner);
}

QCoro::Task<std::optional<QString>> DocumentWorkerServices::chooseFile(QString title)
{
    return DesktopPlatform::chooseFile(std::move(title));
}

QCoro::Task<std::optional<QString>> DocumentWorkerServices::chooseDestination(QString fileName)
{
    return DesktopPlatform::chooseDocumentDestination(std::move(fileName));
}

} // namespace brevanta
