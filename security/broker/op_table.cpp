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
