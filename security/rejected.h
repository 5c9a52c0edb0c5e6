#pragma once

#include <exception>
#include <string>

namespace keystead {

// A refusal carrying its snake_case wire code; the request server sends the code unchanged.
class Rejected : public std::exception
{
public:
    explicit Rejected(std::string code) : m_code(std::move(code)) {}

    const std::string &code() const noexcept { return m_code; }
    const char *what() const noexcept override { return m_code.c_str(); }

private:
    std::string m_code;
};

// Refuses with the code unless the condition holds.
inline void RejectUnless(bool condition, const char *code)
{
    if (!condition)
        throw Rejected(code);
}

// The code of the first Rejected in the error or in the errors it wraps
// (std::nested_exception chains); "internal_error" for anything else.
std::string Code(std::exception_ptr error);

} // namespace keystead
