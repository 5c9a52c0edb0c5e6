#pragma once

#include "app/common/json.h"
#include "app/integrations/document_workbench_dialogs.h"

class QDialog;
class QWidget;

namespace brevanta {

// "Было" and "Стало" for each difference of a comparison, in an 800 by 500 scrolling area, and
// one button "Закрыть".
QDialog *documentComparisonDialog(const QString &title, const JsonArray &changes, QWidget *parent);

// The save confirmation, 760 wide: accepted only by its confirming button.
QDialog *documentSaveDialog(const DocumentSaveConfirmation &confirmation, QWidget *parent);

} // namespace brevanta
