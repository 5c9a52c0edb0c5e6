#include "tests/support/app/scripted_vscode_chats.h"

#include <qcoro/qcorosignal.h>

namespace brevanta::test {

QCoro::Task<> ScriptedVscodeChats::refreshVscodeChats()
{
    ++refreshes;
    if (holdRefresh)
        co_await qCoro(this, &ScriptedVscodeChats::released);
    if (nextChats)
        setChats(*nextChats);
}

void ScriptedVscodeChats::setChats(JsonArray entries)
{
    chats = std::move(entries);
    emit changed();
}

void ScriptedVscodeChats::release()
{
    holdRefresh = false;
    emit released();
}

} // namespace brevanta::test
