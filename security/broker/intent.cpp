#include "security/broker/intent.h"

namespace keystead {

namespace {

constexpr std::size_t kMaxIntentText = 40000;
constexpr std::size_t kMaxAttachments = 5;

bool typeFitsAction(const Intent &intent)
{
    const bool ownType = intent.action == "stop" || intent.action == "approval";
    return ownType ? intent.type == intent.action : intent.type == "command";
}

} // namespace

const std::map<std::string, std::string> &Actions()
{
    static const std::map<std::string, std::string> actions{
        {"run", "agent.turn.start"},
        {"select_project", "agent.project.select"},
        {"set_model", "agent.model.set"},
        {"account_switch", "account.session.switch"},
        {"account_browser", "account.session.browser"},
        {"account_cancel", "account.session.cancel"},
        {"account_confirm", "account.session.confirm"},
        {"stop", "agent.turn.stop"},
        {"approval", "agent.approval.answer"},
    };
    return actions;
}

std::vector<std::string> CommandActions()
{
    std::vector<std::string> actions;
    for (const auto &[intentAction, commandAction] : Actions())
        actions.push_back(commandAction);
    return actions;
}

bool valid(const Intent &intent, const LocalPolicy &policy)
{
    return Actions().contains(intent.action) && !intent.network.empty() && intent.target == policy.device
        && intent.text.size() <= kMaxIntentText
        && (!intent.attachments || intent.attachments->size() <= kMaxAttachments) && typeFitsAction(intent);
}

} // namespace keystead
