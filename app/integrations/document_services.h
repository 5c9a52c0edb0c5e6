#pragma once

#include "app/common/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace brevanta {

// What the document workbench needs of the computer: the document worker and the two file
// choosers. Failures the user should read carry their Russian text (Failure).
class DocumentServices
{
public:
    virtual ~DocumentServices() = default;

    // One worker operation's result; an owner call runs with the owner's rights.
    virtual QCoro::Task<JsonObject> call(QString operation, JsonObject args, bool owner) = 0;
    // The file the user chose, or none when they cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseFile(QString title) = 0;
    // The save destination the user chose for a proposed file name, or none when cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseDestination(QString fileName) = 0;
};

} // namespace brevanta
