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

// A pass that fails ends at once: the relay hears of a conversation already begun, the work items
// after it wait for a later pass, and the link's listeners learn that the pass ended.
TEST_P(VscodeHistoryFailure, AFailingStepEndsThePassAndReportsOnlyABegunConversation)
{
    // A second conversation behind the first waits for a later pass.
    work.push_back({{"conversation_id", conversation}, {"generation", 4}, {"thread_id", "t1"}});
    (this->*GetParam().arrange)();
    tick();
    EXPECT_EQ(relay.sentTo(conversationPath + QStringLiteral("/begin")).size(), GetParam().begins);
    EXPECT_EQ(relay.sentTo(conversationPath + QStringLiteral("/batch")).size(), GetParam().batches);
    ASSERT_EQ(finishes().size(), GetParam().finished ? 1u : 0u);
    if (GetParam().finished) {
        EXPECT_EQ(finishes()[0].body, *GetParam().finished);
    }
    if (!GetParam().begins) {
        EXPECT_TRUE(relay.sent.empty());
    }
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(sync.running());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VscodeHistoryFailure,
    ::testing::Values(FailureCase{"OwnerRefused", &VscodeHistoryFailure::refuseOwner, std::nullopt, 0, 0},
                      FailureCase{"BeginFailed", &VscodeHistoryFailure::failBegin, std::nullopt, 1, 0},
                      FailureCase{"ThreadUnread", &VscodeHistoryFailure::failRead,
                                  Json{{"upload", "u-1"}, {"expected", 0}, {"failed", true}}, 1, 0},
                      FailureCase{"BatchFailed", &VscodeHistoryFailure::failBatch,
                                  Json{{"upload", "u-1"}, {"expected", 2}, {"failed", true}}, 1, 1}),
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
