#include "security/wake/http_reply.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "security/ascii.h"
#include "security/wake/wake_failure.h"

namespace keystead {

namespace {

constexpr std::size_t kMaxHeaderBytes = 65536;
constexpr std::size_t kMaxChunkLine = 4096;
constexpr std::size_t kMaxLengthDigits = 15;

std::string_view trimmedSpaces(std::string_view text)
{
    return TrimAscii(text, " \t");
}

bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool allHexDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Buffered reads over the source: lines, exact counts, or everything to the end.
class Reader
{
public:
    explicit Reader(const ByteSource &source) : m_source(source) {}

    // A line without its CR LF (or bare LF); fails past maxLength bytes or at the end.
    std::string line(std::size_t maxLength)
    {
        for (std::size_t scanned = 0;;) {
            const std::size_t newline = m_buffer.find('\n', m_position + scanned);
            if (newline != std::string::npos) {
                std::string out = m_buffer.substr(m_position, newline - m_position);
                RequireAMT(out.size() < maxLength);
                m_position = newline + 1;
                if (!out.empty() && out.back() == '\r')
                    out.pop_back();
                return out;
            }
            scanned = m_buffer.size() - m_position;
            RequireAMT(scanned <= maxLength && fill());
        }
    }

    std::string exactly(std::size_t count)
    {
        while (m_buffer.size() - m_position < count)
            RequireAMT(fill());
        std::string out = m_buffer.substr(m_position, count);
        m_position += count;
        return out;
    }

    std::string toEnd(std::size_t limit)
    {
        while (fill())
            RequireAMT(m_buffer.size() - m_position <= limit);
        return m_buffer.substr(m_position);
    }

private:
    bool fill()
    {
        if (m_position > 0) {
            m_buffer.erase(0, m_position);
            m_position = 0;
        }
        std::array<char, 16384> chunk;
        const std::size_t got = m_source(chunk.data(), chunk.size());
        m_buffer.append(chunk.data(), got);
        return got > 0;
    }

    const ByteSource &m_source;
    std::string m_buffer;
    std::size_t m_position = 0;
};

struct Head
{
    int status = 0;
    std::string authenticate;
    bool sawAuthenticate = false;
    std::optional<std::size_t> contentLength;
    std::vector<std::string> transferCodings;
};

int statusOf(std::string_view line)
{
    // "HTTP/1.x NNN" and an optional reason after one space
    RequireAMT(line.size() >= 12 && line.substr(0, 7) == "HTTP/1." &&
               std::isdigit(static_cast<unsigned char>(line[7])) && line[8] == ' ' && allDigits(line.substr(9, 3)) &&
               (line.size() == 12 || line[12] == ' '));
    return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

void addTransferCodings(Head &head, std::string_view value)
{
    while (!value.empty()) {
        const std::size_t comma = std::min(value.find(','), value.size());
        head.transferCodings.push_back(LowerAscii(trimmedSpaces(value.substr(0, comma))));
        value.remove_prefix(std::min(comma + 1, value.size()));
    }
}

void addHeader(Head &head, std::string_view line)
{
    const std::size_t colon = line.find(':');
    RequireAMT(colon != std::string_view::npos && colon > 0);
    const std::string_view name = line.substr(0, colon);
    RequireAMT(std::none_of(name.begin(), name.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }));
    const std::string key = LowerAscii(name);
    const std::string_view value = trimmedSpaces(line.substr(colon + 1));
    if (key == "www-authenticate" && !head.sawAuthenticate) {
        head.authenticate = value;
        head.sawAuthenticate = true;
    } else if (key == "content-length") {
        RequireAMT(allDigits(value) && value.size() <= kMaxLengthDigits);
        const std::size_t length = std::stoull(std::string(value));
        RequireAMT(!head.contentLength || *head.contentLength == length);
        head.contentLength = length;
    } else if (key == "transfer-encoding") {
        addTransferCodings(head, value);
    }
}

// Header lines up to the blank line, all within what remains of the header budget.
void readFields(Reader &reader, std::size_t &budget, const std::function<void(std::string_view)> &take)
{
    for (;;) {
        const std::string line = reader.line(budget);
        budget -= line.size() + 1;
        if (line.empty())
            return;
        RequireAMT(line.front() != ' ' && line.front() != '\t'); // folded lines are obsolete
        take(line);
    }
}

Head readHead(Reader &reader)
{
    std::size_t budget = kMaxHeaderBytes;
    Head head;
    const std::string statusLine = reader.line(budget);
    budget -= statusLine.size() + 1;
    head.status = statusOf(statusLine);
    readFields(reader, budget, [&](std::string_view line) { addHeader(head, line); });
    return head;
}

std::size_t chunkSize(std::string_view line)
{
    const std::string_view digits = trimmedSpaces(line.substr(0, line.find(';')));
    RequireAMT(allHexDigits(digits) && digits.size() <= kMaxLengthDigits);
    return std::stoull(std::string(digits), nullptr, 16);
}

std::string chunkedBody(Reader &reader, std::size_t limit)
{
    std::string body;
    for (std::size_t size = chunkSize(reader.line(kMaxChunkLine)); size > 0;
         size = chunkSize(reader.line(kMaxChunkLine))) {
        RequireAMT(size <= limit - body.size());
        body += reader.exactly(size);
        RequireAMT(reader.line(kMaxChunkLine).empty());
    }
    std::size_t trailerBudget = kMaxHeaderBytes;
    readFields(reader, trailerBudget, [](std::string_view) {});
    return body;
}

} // namespace

HttpReply ReadHttpReply(const ByteSource &source, std::size_t bodyLimit)
{
    Reader reader(source);
    Head head = readHead(reader);
    // No interim replies are asked for, and redirects are never followed.
    RequireAMT(head.status >= 200 && (head.status < 300 || head.status >= 400));
    HttpReply reply{head.status, std::move(head.authenticate), {}};
    if (head.status == 204)
        return reply;
    if (!head.transferCodings.empty()) {
        RequireAMT(head.transferCodings == std::vector<std::string>{"chunked"});
        reply.body = chunkedBody(reader, bodyLimit);
    } else if (head.contentLength) {
        RequireAMT(*head.contentLength <= bodyLimit);
        reply.body = reader.exactly(*head.contentLength);
    } else {
        reply.body = reader.toEnd(bodyLimit);
    }
    return reply;
}

} // namespace keystead
