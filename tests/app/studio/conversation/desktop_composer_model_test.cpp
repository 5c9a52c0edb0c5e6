#include "app/studio/conversation/desktop_composer_model.h"

#include "app/common/failures.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;
using test::runTask;

// One text covers every kind of unsuitable file: wrong size, hidden name or a folder.
const QString unusual = QStringLiteral("Не удалось прикрепить файл: Выберите файл до 25 МиБ с обычным именем");

class DesktopComposerModelTest : public ::testing::Test
{
protected:
    // The model member is initialized before this body runs, so the first model is made while the
    // profile folder doesn't exist yet.
    DesktopComposerModelTest() { fs::create_directories(profile()); }

    fs::path profile() const { return dir / "studio"; }

    // A file of `size` bytes outside the profile, made sparse so that large ones cost nothing.
    QString outsideFile(const std::string &name, qint64 size)
    {
        fs::create_directories(dir / "outside");
        const QString path = qpath(dir / "outside" / name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // One byte is written and the file is then stretched to its length, so 25 MiB needs no 25
        // MiB of data. With size 0 it stays empty.
        if (size > 0) {
            file.write("x");
            file.resize(size);
        }
        return path;
    }

    // Also used for further models on the same profile, to see what was saved. The default host
    // state has nothing connected or selected.
    std::unique_ptr<DesktopComposerModel> makeModel(ComposerHostState host = {})
    {
        auto submit = [this](bool fullAccess, std::vector<ChatAttachment> attachments) -> QCoro::Task<bool> {
            // Recorded before the outcome is decided, so attempts that fail or are refused count
            // as well.
            submissions.push_back({fullAccess, attachments});
            // A coroutine's exception comes out where it is awaited, so the model meets it as a
            // failed submission.
            if (submitFailure)
                throw Failure(*submitFailure);
            co_return submitAccepted;
        };
        auto chooser = [this]() -> QCoro::Task<std::optional<QString>> {
            // Counts how often the chooser was opened, which tells a refusal before choosing from
            // one after it.
            ++choices;
            co_return choice;
        };
        return std::make_unique<DesktopComposerModel>(qpath(profile()), submit, chooser, host, clock);
    }

    // The path stays in `choice` afterwards, so a later model->attach() would pick it again unless
    // the test resets it.
    void attach(const QString &path)
    {
        choice = path;
        runTask(model->attach());
    }

    struct Submission
    {
        bool fullAccess;
        std::vector<ChatAttachment> attachments;
    };

    test::TempDir dir{fs::temp_directory_path()};
    test::ManualClock clock;
    // No value means the chooser was cancelled.
    std::optional<QString> choice;
    int choices = 0;
    std::vector<Submission> submissions;
    bool submitAccepted = true;
    std::optional<QString> submitFailure;
    // Keep this last: its initializer uses the folder and the clock, and the lambdas reach the
    // other members, so they must be built before the model and destroyed after it.
    std::unique_ptr<DesktopComposerModel> model = makeModel({.connected = true, .signedIn = true, .selectedId = QStringLiteral("a")});
};

TEST_F(DesktopComposerModelTest, FullAccessIsOnOnlyWhenTheSavedChoiceSaysTrue)
{
    // Only a JSON boolean true may switch full access on. The string "no" is there because a loose
    // check for a non-empty value would take it for true, and the damaged text breaks off in the
    // middle of that word.
    const struct
    {
        const char *name;
        std::optional<std::string> content;
        bool on;
    } cases[] = {
        {"no file", std::nullopt, false},
        {"false", R"({"full_access":false})", false},
        {"a text", R"({"full_access":"no"})", false},
        {"damaged", R"({"full_access":tru)", false},
        {"true", R"({"full_access":true})", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before wrote, so that "no file" really means none.
        fs::remove(profile() / "desktop-input.json");
        if (c.content)
            test::writeText(profile() / "desktop-input.json", *c.content);
        EXPECT_EQ(makeModel()->fullAccess(), c.on);
    }
    // A link is not read, even to a file that says true.
    test::writeText(dir / "elsewhere.json", R"({"full_access":true})");
    // The last case left a real file here, and creating a link fails if the name is taken. As the
    // link's target says true, a false answer shows that it wasn't followed.
    fs::remove(profile() / "desktop-input.json");
    fs::create_symlink(dir / "elsewhere.json", profile() / "desktop-input.json");
    EXPECT_FALSE(makeModel()->fullAccess());
}

TEST_F(DesktopComposerModelTest, TheToggleSavesTheChoiceThroughASibling)
{
    ASSERT_FALSE(model->fullAccess());
    model->toggle();
    EXPECT_TRUE(model->fullAccess());
    EXPECT_EQ(test::readText(profile() / "desktop-input.json"), R"({"full_access":true})");
    EXPECT_TRUE(makeModel()->fullAccess());
    model->toggle();
    EXPECT_EQ(test::readText(profile() / "desktop-input.json"), R"({"full_access":false})");
    // Counts the entries of the profile folder. One means that just the saved choice is there and
    // nothing is left over from writing it.
    EXPECT_EQ(std::distance(fs::directory_iterator(profile()), fs::directory_iterator()), 1);
    EXPECT_EQ(model->accessLine(), QStringLiteral("С подтверждением действий"));
    EXPECT_EQ(model->toggleTooltip(), QStringLiteral("Полный доступ выключен — включить"));
}

TEST_F(DesktopComposerModelTest, AnAttachedFileIsCopiedPrivatelyIntoAFolderOfItsOwn)
{
    attach(outsideFile("схема.png", 10));

    EXPECT_EQ(model->error(), std::nullopt);
    ASSERT_EQ(model->attached().size(), 1u);
    const ChatAttachment attached = model->attached().front();
    EXPECT_EQ(attached.name, QStringLiteral("схема.png"));
    const fs::path copy = attached.path.toStdString();
    // The temporary folder may itself lie behind a link, so the expected root is resolved before
    // it is compared with the stored path.
    const fs::path root = fs::canonical(profile() / "desktop_attachments");
    EXPECT_EQ(copy.parent_path().parent_path(), root);
    // The folder is named after the clock's milliseconds times 1000, a dash and some digits: at 5
    // ms it would start with "5000-". The manual clock stands still, so the first part is known
    // exactly.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1-\\d+$").arg(clock.wallMs() * 1000))
                    .match(QString::fromStdString(copy.parent_path().filename().string()))
                    .hasMatch());
    // Owner access alone: read and write for the file, and full use of both folders for the owner.
    EXPECT_EQ(test::modeOf(copy), 0600u);
    EXPECT_EQ(test::modeOf(copy.parent_path()), 0700u);
    EXPECT_EQ(test::modeOf(root), 0700u);
    EXPECT_EQ(fs::file_size(copy), 10u);
    EXPECT_FALSE(model->attaching());
}

TEST_F(DesktopComposerModelTest, OnlyOrdinaryFilesUpTo25MiBAreAttached)
{
    // The limit itself is allowed: 25 × 1024 × 1024 = 26,214,400 bytes pass and one more is
    // refused. The accepted case comes last, so it also shows that a success clears the error left
    // by the refusals.
    const struct
    {
        const char *name;
        std::string file;
        qint64 size;
        bool accepted;
    } cases[] = {
        {"empty", "empty.bin", 0, false},
        {"one byte too large", "large.bin", 26'214'401, false},
        {"hidden name", ".env", 10, false},
        {"exactly 25 MiB", "limit.bin", 26'214'400, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = model->attached().size();
        attach(outsideFile(c.file, c.size));
        EXPECT_EQ(model->error(), c.accepted ? std::nullopt : std::optional<QString>(unusual));
        EXPECT_EQ(model->attached().size(), before + (c.accepted ? 1 : 0));
    }
    // A folder is no ordinary file either.
    attach(qpath(dir / "outside"));
    EXPECT_EQ(model->error(), unusual);
}

TEST_F(DesktopComposerModelTest, ASixthFileIsRefusedBeforeTheChooserOpens)
{
    for (int file = 0; file < 5; ++file)
        attach(outsideFile("f" + std::to_string(file) + ".txt.bin", 3));
    ASSERT_EQ(model->attached().size(), 5u);
    attach(outsideFile("sixth.bin", 3));
    EXPECT_EQ(model->error(), QStringLiteral("Можно прикрепить до пяти файлов"));
    // Still five: the limit is checked first, so the user isn't asked to pick a file that would be
    // turned down.
    EXPECT_EQ(choices, 5);
    EXPECT_EQ(model->attached().size(), 5u);
}

TEST_F(DesktopComposerModelTest, AnAttachmentFolderThatIsALinkIsRefused)
{
    fs::create_directories(dir / "elsewhere");
    // The link is put in place before the first attachment, when the model would otherwise create
    // the folder itself.
    fs::create_directory_symlink(dir / "elsewhere", profile() / "desktop_attachments");
    attach(outsideFile("a.bin", 3));
    EXPECT_EQ(model->error(), QStringLiteral("Не удалось прикрепить файл: Недопустимая папка вложений"));
    // The refusal has to come before any writing, or the copy would land in the folder behind the
    // link.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_TRUE(model->attached().empty());
}

TEST_F(DesktopComposerModelTest, ACancelledChoiceChangesNothing)
{
    // Two ways of choosing nothing: an empty path here, then no value at all. Neither is an error,
    // and neither may even create the attachments folder.
    attach(QString());
    choice.reset();
    runTask(model->attach());
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_TRUE(model->attached().empty());
    EXPECT_FALSE(fs::exists(profile() / "desktop_attachments"));
}

TEST_F(DesktopComposerModelTest, EachProjectKeepsItsOwnAttachmentsAndNewOnesGoWithTheFirstTask)
{
    // Starts with no project selected, so files gather under the key "new".
    model = makeModel({.connected = true, .signedIn = true});
    attach(outsideFile("first.bin", 3));
    EXPECT_EQ(model->attachmentKey(), QStringLiteral("new"));

    // The first task is sent with text but no project yet: the "new" files go with it.
    runTask(model->send(QStringLiteral("Сделай отчёт")));
    ASSERT_EQ(submissions.size(), 1u);
    ASSERT_EQ(submissions[0].attachments.size(), 1u);
    EXPECT_EQ(submissions[0].attachments[0].name, QStringLiteral("first.bin"));
    EXPECT_TRUE(model->attached().empty());

    model->setHostState({.connected = true, .signedIn = true, .selectedId = QStringLiteral("a")});
    attach(outsideFile("for-a.bin", 3));
    // Going from a to b hides the file of a without dropping it; going back finds it again, and
    // the file of b doesn't appear among them.
    model->setHostState({.connected = true, .signedIn = true, .selectedId = QStringLiteral("b")});
    EXPECT_TRUE(model->attached().empty());
    attach(outsideFile("for-b.bin", 3));
    model->setHostState({.connected = true, .signedIn = true, .selectedId = QStringLiteral("a")});
    ASSERT_EQ(model->attached().size(), 1u);
    EXPECT_EQ(model->attached()[0].name, QStringLiteral("for-a.bin"));
}

TEST_F(DesktopComposerModelTest, SendingNeedsTextOrAFileAndKeepsEverythingWhenItFails)
{
    // Blank text without a file isn't enough, so submit isn't reached.
    runTask(model->send(QStringLiteral("  \n\t")));
    EXPECT_TRUE(submissions.empty());

    attach(outsideFile("only.bin", 3));
    submitFailure = QStringLiteral("Помощник занят другой задачей");
    // Empty text is fine here because a file is attached. The submission is recorded and then
    // throws, so the failure's text is shown and the file stays for another try.
    runTask(model->send(QString()));
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(model->error(), QStringLiteral("Помощник занят другой задачей"));
    EXPECT_EQ(model->attached().size(), 1u);
    EXPECT_FALSE(model->sending());

    submitFailure.reset();
    // Refused without an exception: no error is shown, the one from the failed attempt is gone,
    // and the file is still kept.
    submitAccepted = false;
    runTask(model->send(QString()));
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->attached().size(), 1u);

    submitAccepted = true;
    // Switched on between two attempts, to check that submit gets the choice as it stands at
    // sending time.
    model->toggle();
    runTask(model->send(QString()));
    EXPECT_TRUE(submissions.back().fullAccess);
    EXPECT_TRUE(model->attached().empty());
}

TEST_F(DesktopComposerModelTest, ABusyControllerAllowsNeitherAttachingNorSending)
{
    model->setHostState({.busy = true, .connected = true, .signedIn = true, .selectedId = QStringLiteral("a")});
    attach(outsideFile("a.bin", 3));
    runTask(model->send(QStringLiteral("Задача")));
    // The chooser wasn't opened and nothing was submitted, though a path and a text were ready.
    EXPECT_EQ(choices, 0);
    EXPECT_TRUE(submissions.empty());
    EXPECT_FALSE(model->canAct());
    EXPECT_FALSE(model->fieldEnabled());

    // Switching projects blocks actions too, but unlike the busy state it leaves the text field
    // usable.
    model->setHostState({.switchingProject = true, .connected = true, .signedIn = true});
    EXPECT_FALSE(model->canAct());
    EXPECT_TRUE(model->fieldEnabled());
    // Without a connection, acting is still allowed and only sending is held back; the hint then
    // names what is needed to send.
    model->setHostState({.connected = false, .signedIn = true});
    EXPECT_TRUE(model->canAct());
    EXPECT_FALSE(model->canSend());
    EXPECT_EQ(model->hint(), QStringLiteral("Опишите задачу. Для отправки подключите Codex."));
}

} // namespace
} // namespace brevanta
