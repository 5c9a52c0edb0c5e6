#pragma once

#include "app/common/json.h"

#include <QObject>

#include <qcoro/qcorotask.h>

namespace brevanta {

// Where the chat list takes this computer's VS Code chats from: the entries as last listed
// ("id", "project_id", "name", "directory", "can_continue", ...), and a reload of that list that
// never fails to its caller. It emits changed() whenever the entries change.
class VscodeChatCatalogue : public QObject
{
    Q_OBJECT

public:
    virtual JsonArray vscodeChats() const = 0;
    virtual QCoro::Task<> refreshVscodeChats() = 0;

signals:
    void changed();
};

} // namespace brevanta
