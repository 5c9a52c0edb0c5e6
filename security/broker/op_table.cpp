#include "security/broker/op_table.h"

#include "security/broker/ops.h"
#include "security/rejected.h"

namespace keystead {

const std::map<std::string_view, Op> &OpTable()
{
    static const std::map<std::string_view, Op> table{
        {"status", {ops::status}},
        {"prepare", {ops::prepare}},
        {"dispatch", {ops::dispatch}},
        {"result", {ops::result}},
        {"vault.read", {ops::vaultRead, FailureForm::Fixed, "protected_state_unavailable"}},
        {"vault.write", {ops::vaultWrite, FailureForm::Fixed, "protected_state_write_failed"}},
        {"session.proof", {ops::sessionProof}},
        {"remembered.proof", {ops::rememberedProof}},
        {"peer.public", {ops::peerPublic, FailureForm::Text}},
        {"peer.invite", {ops::peerInvite, FailureForm::Text}},
        {"peer.enroll", {ops::peerEnroll, FailureForm::Text}},
        {"peer.revoke", {ops::peerRevoke, FailureForm::Text}},
        {"desktop.prepare", {ops::desktopPrepare, FailureForm::Text}},
        {"desktop.open", {ops::desktopOpen, FailureForm::Text}},
        {"desktop.result", {ops::desktopResult, FailureForm::Text}},
        {"power.prepare", {ops::powerPrepare, FailureForm::Text}},
        {"power.open", {ops::powerOpen, FailureForm::Text}},
        {"power.result", {ops::powerResult, FailureForm::Text}},
        {"power.peer", {ops::powerPeer, FailureForm::Text}},
        {"power.network.root", {ops::powerNetworkRoot, FailureForm::Text}},
        {"power.network.members", {ops::powerNetworkMembers, FailureForm::Text}},
        {"power.network.accept", {ops::powerNetworkAccept, FailureForm::Text}},
        {"power.network.enable", {ops::powerNetworkEnable, FailureForm::Text}},
        {"wake.amt.configure", {ops::wake}},
        {"wake.wol.configure", {ops::wake}},
        {"wake.amt.status", {ops::wake}},
        {"wake.amt.signal", {ops::wake}},
        {"wake.signal", {ops::wake}},
        {"wake.configure", {ops::wake}},
        {"wake.routes", {ops::wake}},
        {"wake.reserve", {ops::wake}},
    };
    return table;
}

std::string ErrorText(std::exception_ptr error)
{
    std::string code = Code(error);
    if (code != "internal_error")
        return code;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return failure.what();
    } catch (...) {
    }
    return code;
}

Reply FailedOp(const Op &op, std::exception_ptr error)
{
    switch (op.form) {
    case FailureForm::Text:
        return Reply::Refusal(ErrorText(error));
    case FailureForm::Fixed:
        return Reply::Refusal(op.fixedCode);
    case FailureForm::Code:
        break;
    }
    return Reply::Refusal(Code(error));
}

} // namespace keystead
