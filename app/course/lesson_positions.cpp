/*
 * Supplies the fixed title, subtitle and icon of a lesson by its index. The table is built on the
 * first call and kept until the program ends, so callers may hold the returned reference.
 */
#include "app/course/lesson_positions.h"

#include <array>

namespace brevanta {

const LessonPosition &lessonPosition(int index)
{
    static const std::array<LessonPosition, courseLessonCount> positions{{
        {QStringLiteral("Первый запуск"), QStringLiteral("Файлы → процесс → результат"), Glyph::Rocket},
        {QStringLiteral("Понятная задача"), QStringLiteral("Задача с проверяемым результатом"), Glyph::Agenda},
        {QStringLiteral("Точка возврата"), QStringLiteral("Зачем нужен коммит"), Glyph::History},
        {QStringLiteral("Новая функция"), QStringLiteral("Изменить и сохранить прежнее"), Glyph::Puzzle},
        {QStringLiteral("Данные и копии"), QStringLiteral("Сохранение ещё не резервная копия"), Glyph::Storage},
        {QStringLiteral("Поиск ошибки"), QStringLiteral("Найти причину по наблюдениям"), Glyph::Beetle},
        {QStringLiteral("Публикация"), QStringLiteral("Репозиторий ещё не приложение"), Glyph::Globe},
        {QStringLiteral("Самостоятельно"), QStringLiteral("Создать · изменить · исправить"), Glyph::Flag},
    }};
    // A negative index turns into a huge unsigned one, so -1 and 8 both throw std::out_of_range.
    return positions.at(std::size_t(index));
}

} // namespace brevanta
