#include "tests/support/app/app_relay_paths.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include <optional>
#include <set>
#include <stdexcept>

namespace brevanta::test {

namespace {

// A token of C++ source: a string literal's text, a name or number, or a mark ("(", "::", "+").
struct SourceToken
{
    enum Kind
    {
        Text,
        Word,
        Mark
    };
    Kind kind;
    QString value;
    int line;

    bool is(QStringView mark) const { return kind == Mark && value == mark; }
};

class SourceLexer
{
public:
    explicit SourceLexer(QString text)
        : m_text(std::move(text))
    {
    }

    std::vector<SourceToken> tokens()
    {
        std::vector<SourceToken> found;
        while (m_at < m_text.size()) {
            const QChar c = m_text[m_at];
            if (c == u'\n') {
                ++m_line;
                ++m_at;
            } else if (c.isSpace()) {
                ++m_at;
            } else if (startsHere(u"//")) {
                while (m_at < m_text.size() && m_text[m_at] != u'\n')
                    ++m_at;
            } else if (startsHere(u"/*")) {
                skipPast(u"*/");
            } else if (c == u'"') {
                found.push_back({SourceToken::Text, quoted(u'"'), m_line});
            } else if (c == u'\'') {
                quoted(u'\'');
            } else if (c.isDigit()) {
                found.push_back({SourceToken::Word, number(), m_line});
            } else if (c.isLetter() || c == u'_') {
                word(found);
            } else if (startsHere(u"::") || startsHere(u"->")) {
                found.push_back({SourceToken::Mark, m_text.mid(m_at, 2), m_line});
                m_at += 2;
            } else {
                found.push_back({SourceToken::Mark, QString(c), m_line});
                ++m_at;
            }
        }
        return found;
    }

private:
    bool startsHere(QStringView text) const { return QStringView(m_text).mid(m_at).startsWith(text); }

    void skipPast(QStringView end)
    {
        const qsizetype found = m_text.indexOf(end, m_at + 2);
        const qsizetype stop = found < 0 ? m_text.size() : found + end.size();
        m_line += int(QStringView(m_text).mid(m_at, stop - m_at).count(u'\n'));
        m_at = stop;
    }

    QString quoted(QChar quote)
    {
        QString value;
        for (++m_at; m_at < m_text.size() && m_text[m_at] != quote; ++m_at) {
            if (m_text[m_at] == u'\\' && m_at + 1 < m_text.size())
                ++m_at;
            value += m_text[m_at];
        }
        ++m_at;
        return value;
    }

    QString rawQuoted()
    {
        const qsizetype open = m_text.indexOf(u'(', m_at);
        const QString close = u')' + m_text.mid(m_at + 1, open - m_at - 1) + u'"';
        const qsizetype end = m_text.indexOf(close, open);
        if (open < 0 || end < 0)
            throw std::runtime_error("an unended raw string");
        const QString value = m_text.mid(open + 1, end - open - 1);
        m_line += int(value.count(u'\n'));
        m_at = end + close.size();
        return value;
    }

    QString number()
    {
        const qsizetype start = m_at;
        while (m_at < m_text.size() && (m_text[m_at].isLetterOrNumber() || m_text[m_at] == u'.' || m_text[m_at] == u'\''))
            ++m_at;
        return m_text.mid(start, m_at - start);
    }

    void word(std::vector<SourceToken> &found)
    {
        const qsizetype start = m_at;
        while (m_at < m_text.size() && (m_text[m_at].isLetterOrNumber() || m_text[m_at] == u'_'))
            ++m_at;
        const QString name = m_text.mid(start, m_at - start);
        const bool quoteFollows = m_at < m_text.size() && m_text[m_at] == u'"';
        static const QStringList rawPrefixes{"R", "u8R", "uR", "UR", "LR"};
        static const QStringList prefixes{"u8", "u", "U", "L"};
        if (quoteFollows && rawPrefixes.contains(name))
            found.push_back({SourceToken::Text, rawQuoted(), m_line});
        else if (!(quoteFollows && prefixes.contains(name)))
            found.push_back({SourceToken::Word, name, m_line});
    }

    QString m_text;
    qsizetype m_at = 0;
    int m_line = 1;
};

// Reads the relay paths out of one file's tokens.
class RelayPathReader
{
public:
    RelayPathReader(std::vector<SourceToken> tokens, QString file)
        : m_tokens(std::move(tokens))
        , m_file(std::move(file))
    {
    }

    void read(std::vector<AppRelayPath> &paths)
    {
        for (std::size_t at = 0; at < m_tokens.size();) {
            // A string declared anew under a path's name, a parameter among them, no longer holds
            // that path: a path it is given is noted again from its literal.
            if (token(at).kind == SourceToken::Word
                && (token(at - 1).value == u"QString" || (token(at - 1).is(u"&") && token(at - 2).value == u"QString")))
                m_named.remove(token(at).value);
            const std::optional<std::pair<QString, std::size_t>> start = routeStart(at);
            if (!start) {
                ++at;
                continue;
            }
            if (const auto named = m_definitions.find(token(at).value); named != m_definitions.end() && token(at).kind == SourceToken::Word)
                m_used.insert(named.value());
            const auto [text, end] = expression(start->first, start->second);
            note(at, end, text, paths);
            at = end;
        }
        // A named path that is used stands for its uses, each read with its own method.
        for (auto used = m_used.crbegin(); used != m_used.crend(); ++used)
            paths.erase(paths.begin() + qsizetype(*used));
    }

private:
    const SourceToken &token(std::size_t at) const
    {
        static const SourceToken none{SourceToken::Mark, QString(), 0};
        return at < m_tokens.size() ? m_tokens[at] : none;
    }

    // A string literal, bare or wrapped ("QStringLiteral(...)"), with any ".arg(...)" after it:
    // its text with each "%N" made "*", and the token after it.
    std::optional<std::pair<QString, std::size_t>> literal(std::size_t at) const
    {
        static const QStringList wrappers{"QStringLiteral", "QLatin1String", "QString", "QByteArrayLiteral", "QStringView"};
        std::optional<std::pair<QString, std::size_t>> found;
        if (token(at).kind == SourceToken::Text)
            found = std::pair(token(at).value, at + 1);
        else if (token(at).kind == SourceToken::Word && wrappers.contains(token(at).value) && token(at + 1).is(u"(")
                 && token(at + 2).kind == SourceToken::Text && token(at + 3).is(u")"))
            found = std::pair(token(at + 2).value, at + 4);
        if (!found)
            return found;
        while (token(found->second).is(u".") && token(found->second + 1).value == u"arg" && token(found->second + 2).is(u"("))
            found->second = closing(found->second + 2) + 1;
        static const QRegularExpression placeholder(QStringLiteral("%[0-9]"));
        found->first.replace(placeholder, QStringLiteral("*"));
        return found;
    }

    // Where a relay path starts: a literal that begins one, or a named string that holds one.
    std::optional<std::pair<QString, std::size_t>> routeStart(std::size_t at) const
    {
        if (const auto text = literal(at)) {
            // A pattern to match paths against is not a path.
            static const QRegularExpression pathStart(QStringLiteral("^/?api/[^(\\[\\\\]*$"));
            return pathStart.match(text->first).hasMatch() ? text : std::nullopt;
        }
        const SourceToken &name = token(at);
        if (name.kind != SourceToken::Word || !m_named.contains(name.value))
            return std::nullopt;
        const SourceToken &before = token(at - 1);
        const SourceToken &after = token(at + 1);
        const bool operand = before.is(u"(") || before.is(u",") || before.is(u"?") || before.is(u":") || before.value == u"return";
        const bool used = after.is(u"+") || after.is(u",") || after.is(u")") || after.is(u";");
        if (!operand || !used)
            return std::nullopt;
        return std::pair(m_named.value(name.value), at + 1);
    }

    // The index of the mark that closes the bracket at `open`.
    std::size_t closing(std::size_t open) const
    {
        int depth = 0;
        for (std::size_t at = open; at < m_tokens.size(); ++at) {
            const QString &mark = token(at).kind == SourceToken::Mark ? token(at).value : QString();
            if (mark == u"(" || mark == u"[" || mark == u"{")
                ++depth;
            else if ((mark == u")" || mark == u"]" || mark == u"}") && --depth == 0)
                return at;
        }
        return m_tokens.size();
    }

    // One operand of a "+" chain that is no literal: everything up to the next "+" or the end of
    // the expression, brackets and all.
    std::size_t skipOperand(std::size_t at) const
    {
        static const QStringList ends{"+", ",", ")", "]", "}", ";", "?", ":", "="};
        while (at < m_tokens.size()) {
            const SourceToken &here = token(at);
            if (here.is(u"(") || here.is(u"[") || here.is(u"{"))
                at = closing(at) + 1;
            else if (here.kind == SourceToken::Mark && ends.contains(here.value))
                return at;
            else
                ++at;
        }
        return at;
    }

    // The text of a "+" chain whose first operand is `text`, ending before token `at`: literals
    // as they are, anything else "*"; and the token after the chain.
    std::pair<QString, std::size_t> expression(QString text, std::size_t at)
    {
        while (token(at).is(u"+") && !token(at + 1).is(u"=")) {
            if (const auto next = literal(at + 1)) {
                text += next->first;
                at = next->second;
            } else if (token(at + 1).kind == SourceToken::Word && m_named.contains(token(at + 1).value)
                       && !token(at + 2).is(u"(") && !token(at + 2).is(u".")) {
                text += m_named.value(token(at + 1).value);
                if (const auto named = m_definitions.find(token(at + 1).value); named != m_definitions.end())
                    m_used.insert(named.value());
                at += 2;
            } else {
                text += u'*';
                at = skipOperand(at + 1);
            }
        }
        return {text, at};
    }

    // The call whose argument the expression from `start` to `end` is: its name and the method it
    // sends the path with, when that shows.
    QString method(std::size_t start, std::size_t end) const
    {
        int depth = 0;
        int argument = 0;
        std::size_t open = 0;
        for (std::size_t at = start; at-- > 0;) {
            const SourceToken &here = token(at);
            if (here.is(u")") || here.is(u"]") || here.is(u"}"))
                ++depth;
            else if ((here.is(u"(") || here.is(u"[") || here.is(u"{")) && depth-- == 0) {
                open = at;
                break;
            } else if (here.is(u",") && depth == 0)
                ++argument;
            else if (here.is(u";") && depth == 0)
                return {};
        }
        if (open == 0 || !token(open).is(u"(") || token(open - 1).kind != SourceToken::Word)
            return {};
        const QString call = token(open - 1).value;
        if (call == u"callDelete")
            return QStringLiteral("DELETE");
        if (call == u"post" || call == u"hostItems")
            return call == u"post" ? QStringLiteral("POST") : QStringLiteral("GET");
        if (call == u"binary" && argument == 1) {
            const auto given = literal(open + 1);
            return given ? given->first : QString();
        }
        static const QStringList relayCalls{"call", "relayCall", "m_call", "http"};
        if (!relayCalls.contains(call) || argument != 0)
            return {};
        // Past the rest of the first argument: a body makes the call a POST.
        std::size_t at = end;
        while (at < m_tokens.size() && !token(at).is(u",") && !token(at).is(u")"))
            at = token(at).is(u"(") ? closing(at) + 1 : at + 1;
        const bool bodyless = token(at).is(u")")
                              || (token(at + 1).value == u"std" && token(at + 2).is(u"::") && token(at + 3).value == u"nullopt");
        return bodyless ? QStringLiteral("GET") : QStringLiteral("POST");
    }

    void note(std::size_t start, std::size_t end, const QString &text, std::vector<AppRelayPath> &paths)
    {
        // "QString <name> = <path>": later uses of the name in this file go on from it.
        if (token(start - 1).is(u"=") && token(start - 2).kind == SourceToken::Word && token(start - 3).value == u"QString") {
            m_named.insert(token(start - 2).value, text);
            m_definitions.insert(token(start - 2).value, paths.size());
        }
        QString path = text.section(u'?', 0, 0);
        const bool open = path == text && path.endsWith(u'/');
        if (!path.startsWith(u'/'))
            path.prepend(u'/');
        QStringList segments = path.split(u'/');
        if (open)
            segments.removeLast();
        for (QString &segment : segments) {
            if (segment.contains(u'*'))
                segment = QStringLiteral("*");
        }
        paths.push_back({method(start, end), segments.join(u'/'), open, QStringLiteral("%1:%2").arg(m_file).arg(token(start).line)});
    }

    std::vector<SourceToken> m_tokens;
    QString m_file;
    // Named strings that hold a relay path, to the text they hold.
    QMap<QString, QString> m_named;
    // Named strings to the index in the paths of their latest definition, and the definitions
    // a later use stands for.
    QMap<QString, std::size_t> m_definitions;
    std::set<std::size_t> m_used;
};

} // namespace

std::vector<AppRelayPath> relayPathsInApp(const QString &folder, const QStringList &skipped)
{
    std::vector<AppRelayPath> paths;
    QDirIterator files(folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString relative = file.mid(folder.size() + 1);
        if (std::any_of(skipped.begin(), skipped.end(), [&](const QString &part) { return relative.startsWith(part + u'/'); }))
            continue;
        QFile source(file);
        if (!source.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + file.toStdString());
        RelayPathReader(SourceLexer(QString::fromUtf8(source.readAll())).tokens(), relative).read(paths);
    }
    return paths;
}

} // namespace brevanta::test
