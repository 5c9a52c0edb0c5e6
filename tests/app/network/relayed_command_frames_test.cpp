#include "tests/app/network/relayed_commands_fixture.h"

#include "app/common/json_members.h"
#include "tests/support/app/outside_reply_cases.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <iostream>
#include <set>

namespace brevanta::test {
namespace {

// The frame types of the bridge that have rows of changed frames: the relayed work's here, "ready"
// and "remembered_challenge" in the bridge's test, "resource_command" in the device actions' one.
const std::set<QString> framesWithRows{"command", "stop", "approval", "ready", "remembered_challenge", "resource_command"};

// Every frame type the link reads, as its sources name them: the types its dispatch tells apart
// and those it hands handlers.
std::set<QString> frameTypesInApp()
{
    std::set<QString> types;
    const QRegularExpression compared(QString::fromLatin1(R"re(type == QLatin1String\("(\w+)"\))re"));
    const QRegularExpression handled(QString::fromLatin1(R"re(handleFrames\(QStringLiteral\("(\w+)"\))re"));
    const QRegularExpression handledInTurn(QString::fromLatin1(R"re(for \(const char \*type : \{([^}]*)\}\)\s*\{?\s*handleFrames)re"));
    const QRegularExpression quoted(QString::fromLatin1(R"re("(\w+)")re"));
    QDirIterator files(QStringLiteral(BREVANTA_APP_SOURCE "/network"), {QStringLiteral("*.cpp")});
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("unreadable source");
        const QString source = QString::fromUtf8(file.readAll());
        if (files.fileName() == QLatin1String("network_link_bridge.cpp")) {
            for (const QRegularExpressionMatch &match : compared.globalMatch(source))
                types.insert(match.captured(1));
        }
        for (const QRegularExpressionMatch &match : handled.globalMatch(source))
            types.insert(match.captured(1));
        for (const QRegularExpressionMatch &list : handledInTurn.globalMatch(source)) {
            for (const QRegularExpressionMatch &match : quoted.globalMatch(list.captured(1)))
                types.insert(match.captured(1));
        }
    }
    return types;
}

TEST(BridgeFrameRows, EveryFrameTypeTheLinkReadsHasRowsOfChangedFrames)
{
    const std::set<QString> read = frameTypesInApp();
    EXPECT_TRUE(read.contains("ready") && read.contains("command")) << "the reading of the sources found too little";
    for (const QString &type : read)
        EXPECT_TRUE(framesWithRows.contains(type)) << "the link reads \"" << type.toStdString() << "\" frames, which have no row";
}

// Each change of a relayed command, stop or approval frame, handed to the computer without its
// agent: it ends refused or failed in Russian, never completed, and leaves no job held, so the
// next command is still taken.
TEST_F(RelayedCommandsTest, EveryChangeOfACommandStopOrApprovalFrameEndsItInRussianAndHoldsNoJob)
{
    int cases = 0;
    int jobs = 100;
    for (const char *type : {"command", "stop", "approval"}) {
        const Json extra = std::string(type) == "approval" ? Json{{"request_id", "5"}, {"decision", "accept"}} : Json::object();
        const Json valid = frame(type, "12", extra);
        for (const ReplyVariant &variant : outsideReplyCases(valid)) {
            SCOPED_TRACE(std::string(type) + " " + describe(variant));
            ++cases;
            Json changed;
            try {
                changed = parseJson(variant.bytes, variant.bytes.size() + 1);
            } catch (const ValidationFailure &) {
            }
            // The link drops a frame that is no JSON object before any handler sees it.
            if (!changed.is_object())
                continue;
            // A fresh job where the change left it, so that no case is refused as an earlier one's redelivery.
            const Json fresh = frame(type, std::to_string(++jobs), extra);
            for (const char *key : {"job_id", "command_id", "security"}) {
                if (changed.value(key, Json()) == valid.value(key, Json()))
                    changed[key] = fresh.at(key);
            }
            frames.clear();
            link.setStateForTest({.detail = std::optional<QString>()});
            try {
                deliver(changed);
            } catch (const std::exception &escaped) {
                ADD_FAILURE() << "escaped: " << escaped.what();
            }
            for (const Json &sent : frames) {
                EXPECT_NE(sent.value("state", Json()), "completed") << sent.dump().substr(0, 300);
                EXPECT_TRUE(sent.value("job_id", Json()).is_string()) << "posted on: " << sent.dump().substr(0, 300);
                const std::optional<QString> detail = jsonMemberAs<QString>(sent, "detail");
                // A state that ends the job says why; what it says is in Russian.
                if (sent.value("state", Json()) != "accepted")
                    EXPECT_TRUE(detail.has_value()) << sent.dump().substr(0, 300);
                if (detail)
                    EXPECT_TRUE(inRussian(*detail)) << sent.dump().substr(0, 300);
            }
            if (link.detail())
                EXPECT_TRUE(inRussian(*link.detail())) << link.detail()->toStdString();
            EXPECT_FALSE(link.relayedJob().active()) << "a job is held";
        }
    }
    // Still taken: a command after them all is answered for itself, not refused as busy.
    frames.clear();
    deliver(frame("command", std::to_string(++jobs)));
    ASSERT_FALSE(frames.empty());
    EXPECT_NE(frames.back().value("detail", Json()), RelayedCommands::busyRefusal.toStdString());
    RecordProperty("cases", cases);
    std::cout << cases << " command, stop and approval frames\n";
}

} // namespace
} // namespace brevanta::test
