#pragma once

#include "app/common/json.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace brevanta {

// What the save confirmation asks: writing a result to `destination`, replacing the file there
// or as a new copy.
struct DocumentSaveConfirmation
{
    QString destination;
    bool replacing = false;
    std::optional<QString> oldPreview;
    std::optional<QString> newPreview;

    QString title() const;
    // The notes under the destination, one paragraph each.
    QStringList notes() const;
    QString confirmLabel() const;
};

// The parts of the workbench the screen shows outside its own panes.
class DocumentWorkbenchDialogs
{
public:
    virtual ~DocumentWorkbenchDialogs() = default;

    // Shows the differences (the worker's `changes`) and returns once the user closed them.
    virtual QCoro::Task<> showComparison(QString title, JsonArray changes) = 0;
    // True only when the user confirmed explicitly.
    virtual QCoro::Task<bool> confirmSave(DocumentSaveConfirmation confirmation) = 0;
    // A short notice at the bottom of the screen.
    virtual void showNotice(const QString &text) = 0;
    // The screen has done its job and leaves.
    virtual void closeScreen() = 0;
};

} // namespace brevanta
