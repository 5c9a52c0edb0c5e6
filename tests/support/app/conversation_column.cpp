#include "tests/support/app/conversation_column.h"

#include "app/studio/conversation/conversation_message_card.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace brevanta::test {

QScrollArea *conversationColumn(const JsonArray &messages, PageStorage *storage)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    int position = 0;
    for (const Json &message : messages)
        layout->addWidget(new ConversationMessageCard(
            messageCardInput({QStringLiteral("test")}, message, position++, WorkState{}), storage));
    layout->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(column);
    return scroll;
}

JsonArray messagesOfEveryKind()
{
    return {
        {{"role", "user"}, {"text", "Сделай страницу с расписанием занятий и проверь, что она открывается."}},
        {{"role", "assistant"}, {"phase", "commentary"}, {"text", "Смотрю структуру проекта и файл index.html."}},
        {{"role", "assistant"}, {"phase", "partial_answer"},
         {"text", "Каркас страницы готов: таблица по дням недели. Осталось добавить стили."}},
        {{"role", "assistant"}, {"phase", "final_answer"},
         {"text", "Готово. Страница расписания лежит в index.html, стили в style.css.\nОткройте предпросмотр, чтобы проверить."}},
        {{"role", "assistant"}, {"text", "Если нужно, добавлю печатную версию."}, {"streaming", true}},
    };
}

} // namespace brevanta::test
