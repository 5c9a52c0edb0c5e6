#pragma once

#include "app/host/vscode_chat_catalogue.h"

namespace brevanta {

class KelvaroController;

// The controller's VS Code chat catalogue as the studio's chat list reads it: the entries are
// the controller's own, and changed() follows the controller whenever they change.
class ControllerVscodeChats : public VscodeChatCatalogue
{
    Q_OBJECT

public:
    explicit ControllerVscodeChats(KelvaroController &controller);

    JsonArray vscodeChats() const override;
    QCoro::Task<> refreshVscodeChats() override;

private:
    // The controller notifies for every change of its state; only a new list is passed on.
    void noticeChange();

    KelvaroController &m_controller;
    JsonArray m_shown;
};

} // namespace brevanta
