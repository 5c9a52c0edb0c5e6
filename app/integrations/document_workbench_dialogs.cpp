/*
 * Words the save confirmation in Russian, with title, notes and button label all chosen by the one
 * `replacing` flag, so the three texts agree on the kind of save.
 */
#include "app/integrations/document_workbench_dialogs.h"

namespace brevanta {

QString DocumentSaveConfirmation::title() const
{
    return replacing ? QStringLiteral("Заменить исходный файл?") : QStringLiteral("Сохранить копию?");
}

QStringList DocumentSaveConfirmation::notes() const
{
    // A new copy gets one note, a replacement two.
    if (!replacing)
        return {QStringLiteral("Существующие файлы не будут перезаписаны.")};
    return {QStringLiteral("Старая версия останется рядом как резервная копия. При изменении оригинала замена будет остановлена."),
            QStringLiteral("Сохраняется новый результат. Оформление исходного документа автоматически не переносится.")};
}

QString DocumentSaveConfirmation::confirmLabel() const
{
    return replacing ? QStringLiteral("Подтверждаю замену") : QStringLiteral("Сохранить");
}

} // namespace brevanta
