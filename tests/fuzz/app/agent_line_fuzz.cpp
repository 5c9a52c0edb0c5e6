#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/common/json.h"
#include "app/common/line_splitter.h"
#include "app/host/agent_line.h"
#include "tests/fuzz/app/fuzz_support.h"

namespace {

using brevanta::fuzz::check;

std::vector<QByteArray> splitWhole(const QByteArray &bytes)
{
    brevanta::LineSplitter splitter;
    std::vector<QByteArray> lines = splitter.feed(bytes);
    if (std::optional<QByteArray> last = splitter.finish())
        lines.push_back(*last);
    return lines;
}

// A reply is routed by its integer id; everything else the agent writes is an event or refused.
void checkLine(const QByteArray &line)
{
    const brevanta::AgentLine read = brevanta::readAgentLine(line);
    switch (read.kind) {
    case brevanta::AgentLine::Kind::Unreadable:
        break;
    case brevanta::AgentLine::Kind::Event:
        check(read.event.is_object());
        break;
    case brevanta::AgentLine::Kind::Reply: {
        const brevanta::Json message = brevanta::parseJson(line, std::size_t(line.size()));
        check(!message.contains("method") && message.at("id") == brevanta::Json(read.id));
        check(!read.error || read.readable);
        check(read.result.empty() || (read.readable && !read.error));
        break;
    }
    }
}

} // namespace

// The output of the agent's child, handed over in reads of the size the first byte picks: the
// lines must not depend on where the reads end, and each line is routed as the bridge does.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype step = data[0] % 16 + 1;
    const QByteArray output(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    brevanta::LineSplitter splitter;
    std::vector<QByteArray> lines;
    for (qsizetype at = 0; at < output.size(); at += step) {
        for (QByteArray &line : splitter.feed(QByteArrayView(output).sliced(at, std::min(step, output.size() - at))))
            lines.push_back(std::move(line));
    }
    if (std::optional<QByteArray> last = splitter.finish())
        lines.push_back(*last);
    check(lines == splitWhole(output));
    for (const QByteArray &line : lines) {
        check(!line.contains('\n') && !line.contains('\r'));
        checkLine(line);
    }
    return 0;
}
