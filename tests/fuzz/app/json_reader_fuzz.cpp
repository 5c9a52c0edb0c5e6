#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/common/failures.h"
#include "app/common/json.h"

namespace {

constexpr std::size_t kLimit = std::size_t(1) << 20;
constexpr std::size_t kMaxDepth = 512;

std::size_t depthOf(const brevanta::Json &value)
{
    std::size_t deepest = 0;
    if (value.is_object() || value.is_array()) {
        for (const brevanta::Json &member : value)
            deepest = std::max(deepest, depthOf(member));
        return deepest + 1;
    }
    return 0;
}

} // namespace

// Whatever the reader accepts lies within its nesting limit, and the plain writer's text of it
// reads back to the same text; whatever it refuses, it refuses with its own failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    brevanta::Json value;
    try {
        value = brevanta::parseJson(input, kLimit);
    } catch (const brevanta::ValidationFailure &) {
        return 0;
    }
    if (depthOf(value) > kMaxDepth)
        std::abort();
    const std::string written = brevanta::plainJson(value);
    if (brevanta::plainJson(brevanta::parseJson(written, written.size())) != written)
        std::abort();
    // One byte short of the text is refused for its size, whatever the text holds.
    try {
        brevanta::parseJson(input, size - 1);
        std::abort();
    } catch (const brevanta::ValidationFailure &) {
    }
    return 0;
}
