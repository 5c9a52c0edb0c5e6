#include "tests/app/trust/broker_reply_rows.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

namespace brevanta::test {
namespace {

// One op a source of the application sends its broker, or where it sends one the reading cannot
// name (the op is then empty).
struct SentOp
{
    QString op;
    QString where;
};

// `text` with its comments blanked out, string literals kept, and lines where they were.
QString withoutComments(const QString &text)
{
    QString kept = text;
    for (qsizetype at = 0; at < kept.size(); ++at) {
        if (kept[at] == u'"' || kept[at] == u'\'') {
            const QChar quote = kept[at];
            for (++at; at < kept.size() && kept[at] != quote; ++at) {
                if (kept[at] == u'\\')
                    ++at;
            }
        } else if (kept.mid(at, 2) == QLatin1String("//")) {
            for (; at < kept.size() && kept[at] != u'\n'; ++at)
                kept[at] = u' ';
        } else if (kept.mid(at, 2) == QLatin1String("/*")) {
            for (; at < kept.size() && kept.mid(at, 2) != QLatin1String("*/"); ++at) {
                if (kept[at] != u'\n')
                    kept[at] = u' ';
            }
            if (at + 1 < kept.size())
                kept[at] = kept[at + 1] = u' ';
            ++at;
        }
    }
    return kept;
}

QString whereIn(const QString &file, const QString &text, qsizetype at)
{
    return file + u':' + QString::number(text.left(at).count(u'\n') + 1);
}

// The ops of one source: the text given to an "op" member, literally or as a named parameter of
// the function that sends it, whose callers in the same file name the op.
std::vector<SentOp> opsOfSource(const QString &file, const QString &text)
{
    static const QRegularExpression member(
        QStringLiteral(R"re((?:\{\s*"op"\s*,|\[\s*"op"\s*\]\s*=)\s*(?:QStringLiteral\(\s*)?(?:"([^"]*)"|([A-Za-z_]\w*)))re"));
    std::vector<SentOp> sent;
    for (auto match = member.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        const QString where = whereIn(file, text, found.capturedStart());
        if (!found.captured(1).isEmpty()) {
            sent.push_back({found.captured(1), where});
            continue;
        }
        // A parameter: the function it belongs to, and the literal each call of it begins with.
        const QString parameter = QRegularExpression::escape(found.captured(2));
        const QRegularExpression definition(QStringLiteral(R"re((\w+)\s*\(\s*(?:const\s+)?\w+\s*&?\s*%1\s*[,)])re").arg(parameter));
        const qsizetype definedAt = text.left(found.capturedStart()).lastIndexOf(definition);
        const QString function = definedAt < 0 ? QString() : definition.match(text, definedAt).captured(1);
        bool named = false;
        if (!function.isEmpty()) {
            const QRegularExpression call(
                QStringLiteral(R"re(\b%1\s*\(\s*(?:QStringLiteral\(\s*)?"([^"]*)")re").arg(QRegularExpression::escape(function)));
            for (auto calls = call.globalMatch(text); calls.hasNext();) {
                const QRegularExpressionMatch made = calls.next();
                sent.push_back({made.captured(1), whereIn(file, text, made.capturedStart())});
                named = true;
            }
        }
        if (!named)
            sent.push_back({QString(), where});
    }
    return sent;
}

std::vector<SentOp> opsInApp(const QString &folder)
{
    std::vector<SentOp> sent;
    QDirIterator sources(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (sources.hasNext()) {
        const QString path = sources.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + path.toStdString());
        const QString text = withoutComments(QString::fromUtf8(file.readAll()));
        for (SentOp &op : opsOfSource(path.mid(folder.size() + 1), text))
            sent.push_back(std::move(op));
    }
    return sent;
}

// An op added to the application fails here until its reply has a row; a row of an op the
// sources no longer send fails too.
TEST(BrokerReplyOps, EveryOpTheApplicationSendsItsBrokerHasARow)
{
    const std::vector<SentOp> sent = opsInApp(QStringLiteral(BREVANTA_APP_SOURCE));
    QSet<QString> named;
    QStringList unanswered;
    for (const SentOp &op : sent) {
        if (op.op.isEmpty()) {
            unanswered.append(QStringLiteral("an op the reading cannot name (%1)").arg(op.where));
            continue;
        }
        named.insert(op.op);
        const std::vector<BrokerReplyRow> &rows = brokerReplyRows();
        if (std::none_of(rows.begin(), rows.end(), [&op](const BrokerReplyRow &row) { return op.op.toStdString() == row.op; }))
            unanswered.append(QStringLiteral("no row for %1 (%2)").arg(op.op, op.where));
    }
    for (const BrokerReplyRow &row : brokerReplyRows()) {
        if (!named.contains(QString::fromStdString(row.op)))
            unanswered.append(QStringLiteral("a row the sources no longer send: %1").arg(QString::fromStdString(row.op)));
    }
    EXPECT_GE(named.size(), 20) << "the reading finds the ops the application sends";
    EXPECT_TRUE(unanswered.isEmpty()) << unanswered.join(u'\n').toStdString();
}

// The reading finds each way a source names its op, and says where it cannot name one.
TEST(BrokerReplyOps, TheReadingNamesLiteralAssignedAndForwardedOps)
{
    const QString source = QStringLiteral(R"(
        Json a{{"op", "vault.read"}, {"key", k}};
        // Json b{{"op", "in.a.comment"}};
        copy["op"] = "power.open";
        Task forward(QString op, Json extra) { Json r{{"op", op.toStdString()}}; }
        forward(QStringLiteral("wake.routes"), x);
        Json c{{"op", unknown}};
    )");
    QStringList found;
    for (const SentOp &op : opsOfSource(QStringLiteral("x.cpp"), withoutComments(source)))
        found.append(op.op.isEmpty() ? QStringLiteral("? ") + op.where : op.op);
    EXPECT_EQ(found, (QStringList{"vault.read", "power.open", "wake.routes", "? x.cpp:7"}));
}

} // namespace
} // namespace brevanta::test
