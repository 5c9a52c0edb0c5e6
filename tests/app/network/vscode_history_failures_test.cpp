#include "tests/app/network/vscode_history_upload_fixture.h"

#include "app/common/failures.h"

#include <string_view>

namespace brevanta {
namespace {

class VscodeHistoryFailure;

// A step of a pass that fails or disposes of the uploader, and what the relay hears of it.
struct FailureCase
{
    const char *name;
    void (VscodeHistoryFailure::*arrange)();
    // The finish the relay is sent, if any.
    std::optional<Json> finished;
    std::size_t begins;
    std::size_t batches;
};

class VscodeHistoryFailure : public test::VscodeHistoryUpload, public ::testing::WithParamInterface<FailureCase>
{
public:
    void refuseOwner()
    {
        owner = [] { throw ValidationFailure(QStringLiteral("Нет привязки истории")); };
    }
    void failBegin() { failCall(QStringLiteral("/begin")); }
    void failRead()
    {
        onRead = [] { throw Failure(QStringLiteral("Codex не вернул разговор")); };
    }
    void failBatch() { failCall(QStringLiteral("/batch")); }
    void disposeOnRead()
    {
        onRead = [this] { sync.dispose(); };
    }
    void disposeOnCatalog() { disposeOnCall(catalogPath); }
    void disposeOnBatch() { disposeOnCall(conversationPath + QStringLiteral("/batch")); }

private:
    void failCall(const QString &ending)
    {
        onCall = [ending](const QString &path) {
            if (path.endsWith(ending))
                throw Failure(QStringLiteral("Сервер недоступен"));
        };
    }
    void disposeOnCall(const QString &at)
    {
        onCall = [this, at](const QString &path) {
            if (path == at)
                sync.dispose();
        };
    }
};

// A failing step of one conversation tells the relay of it once begun, and the conversation after
// it is still tried in the same pass; a refused owner ends the pass before anything is sent. The
// link's listeners learn that the pass ended.
TEST_P(VscodeHistoryFailure, AFailingConversationIsReportedAndTheNextOneIsStillTried)
{
    work.push_back({{"conversation_id", conversation}, {"generation", 4}, {"thread_id", "t1"}});
    (this->*GetParam().arrange)();
    tick();
    const std::vector<test::RecordedRelayCalls::Sent> begins = relay.sentTo(conversationPath + QStringLiteral("/begin"));
    ASSERT_EQ(begins.size(), GetParam().begins);
    if (!begins.empty()) {
        EXPECT_EQ(begins.back().body, (Json{{"generation", 4}})) << "the second conversation is begun";
    }
    EXPECT_EQ(relay.sentTo(conversationPath + QStringLiteral("/batch")).size(), GetParam().batches);
    ASSERT_EQ(finishes().size(), GetParam().finished ? begins.size() : 0u);
    for (const test::RecordedRelayCalls::Sent &finish : finishes())
        EXPECT_EQ(finish.body, *GetParam().finished);
    if (!GetParam().begins) {
        EXPECT_TRUE(relay.sent.empty());
    }
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(sync.running());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VscodeHistoryFailure,
    ::testing::Values(FailureCase{"OwnerRefused", &VscodeHistoryFailure::refuseOwner, std::nullopt, 0, 0},
                      FailureCase{"BeginFailed", &VscodeHistoryFailure::failBegin, std::nullopt, 2, 0},
                      FailureCase{"ThreadUnread", &VscodeHistoryFailure::failRead,
                                  Json{{"upload", "u-1"}, {"expected", 0}, {"failed", true}}, 2, 0},
                      FailureCase{"BatchFailed", &VscodeHistoryFailure::failBatch,
                                  Json{{"upload", "u-1"}, {"expected", 2}, {"failed", true}}, 2, 2}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

class VscodeHistoryDisposal : public VscodeHistoryFailure
{
};

// Disposed while it runs, a pass sends nothing more, tells no one and starts no other pass.
TEST_P(VscodeHistoryDisposal, APassDisposedWhileItRunsSendsNothingFurther)
{
    thread = threadOf(41, 0);
    (this->*GetParam().arrange)();
    tick();
    const std::size_t sent = relay.sent.size();
    EXPECT_EQ(relay.sentTo(conversationPath + QStringLiteral("/begin")).size(), GetParam().begins);
    EXPECT_EQ(relay.sentTo(conversationPath + QStringLiteral("/batch")).size(), GetParam().batches);
    EXPECT_TRUE(finishes().empty());
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(sync.running());
    tick();
    EXPECT_EQ(relay.sent.size(), sent);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, VscodeHistoryDisposal,
    ::testing::Values(FailureCase{"DuringTheCatalog", &VscodeHistoryFailure::disposeOnCatalog, std::nullopt, 0, 0},
                      FailureCase{"DuringTheThreadRead", &VscodeHistoryFailure::disposeOnRead, std::nullopt, 1, 0},
                      FailureCase{"DuringABatch", &VscodeHistoryFailure::disposeOnBatch, std::nullopt, 1, 1}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace brevanta
