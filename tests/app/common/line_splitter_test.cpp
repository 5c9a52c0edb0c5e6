/*
 * Feeds byte chunks to a line splitter and compares the lines that come out. The splitter carries
 * state from one feed() to the next: the unfinished line, and whether a carriage return has just
 * ended one, so that a line feed opening the next chunk adds no blank line. finish() comes last
 * and hands over a line that had no ending.
 */
#include "app/common/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevanta {
namespace {

// The splitter is taken by value, so each case starts fresh. "<last>" marks what finish() gave,
// which tells an unended line from an ended one.
std::vector<std::string> split(const std::vector<std::string> &chunks, LineSplitter splitter = LineSplitter())
{
    std::vector<std::string> lines;
    for (const std::string &chunk : chunks) {
        for (const QByteArray &line : splitter.feed(QByteArrayView(chunk.data(), qsizetype(chunk.size()))))
            lines.push_back(line.toStdString());
    }
    if (std::optional<QByteArray> last = splitter.finish())
        lines.push_back("<last>" + last->toStdString());
    return lines;
}

TEST(LineSplitter, EndsLinesAtLineFeedCarriageReturnAndThePair)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    // "\n\r\n\r" reads as a line feed, a pair and a return, hence three blank lines.
    const Case cases[] = {
        {"line feeds", {"{\"a\":1}\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}},
        {"carriage returns", {"a\rb\r"}, {"a", "b"}},
        {"pairs", {"a\r\nb\r\n"}, {"a", "b"}},
        {"pair split across reads", {"a\r", "\nb\n"}, {"a", "b"}},
        {"line split across reads", {"{\"a\"", ":1}\n"}, {"{\"a\":1}"}},
        {"blank lines stay lines", {"\n\r\n\r"}, {"", "", ""}},
        {"a lone return then a pair", {"\r\r\n"}, {"", ""}},
        {"last line without an ending", {"a\nb"}, {"a", "<last>b"}},
        {"one byte at a time", {"x", "\r", "\n", "y", "\r", "z", "\n"}, {"x", "y", "z"}},
        {"a line feed after a return that ended an earlier line only", {"a\r", "b\n", "\n"}, {"a", "b", ""}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(split(c.chunks), c.lines) << c.name;
}

TEST(LineSplitter, ALineOverTheLongestComesOutEmptyAndTheNextIsWhole)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    // The limit of 4 leaves out the ending: "abcd" passes, "abcde" comes out empty but keeps its
    // place.
    const Case cases[] = {
        {"at the longest", {"abcd\nxy\n"}, {"abcd", "xy"}},
        {"a byte over", {"abcde\nxy\n"}, {"", "xy"}},
        {"over across reads", {"ab", "cd", "e", "fgh\r\nxy\n"}, {"", "xy"}},
        {"at the longest across reads", {"ab", "cd", "\n"}, {"abcd"}},
        {"over and unended", {"abcdef"}, {"<last>"}},
        {"over, then one that fits in the same read", {"abcdefgh\nabcd\n"}, {"", "abcd"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(split(c.chunks, LineSplitter(4)), c.lines) << c.name;
}

} // namespace
} // namespace brevanta
