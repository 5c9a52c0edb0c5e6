/*
 * Tests the assistant settings at two levels: most tests question the model alone, and two build
 * the whole page to see what its cards hold. State goes in through the scripted controller's
 * fields or through tasks run to their end, and comes out as titles, button texts and flags. The
 * system's opener is replaced by a shell script in a temporary folder, so the addresses it gets
 * can be read back from a file. Each test has its own fixture, and with it a new model over its
 * own controller.
 */
#include "app/common/programs.h"
#include "app/host/model_controls.h"
#include "app/studio/integration_settings/assistant_settings.h"
#include "app/studio/integration_settings/assistant_settings_model.h"
#include "app/studio/integration_settings/browser_settings.h"
#include "app/studio/integration_settings/messaging_settings.h"
#include "app/studio/home/quota_card.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_agent_controller.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"

#include <QLabel>
#include <QPushButton>

#include <filesystem>

namespace brevanta {
namespace {

using Model = AssistantSettingsModel;
using test::qpath;
using test::runTask;

class AssistantSettingsModelTest : public test::ScriptedAgentControllerTest
{
protected:
    AssistantSettingsModelTest() { model = std::make_unique<Model>(controller); }
    // The override is set through a static function, so it would outlive the test and point into a
    // folder that belongs to it. Clearing it here also covers a test that stops early at a failed
    // assertion.
    ~AssistantSettingsModelTest() override { Programs::clearOverride(QStringLiteral("xdg-open")); }

    // The xdg-open stand-in: it records its argument in `opened`.
    void fakeOpener()
    {
        const std::filesystem::path script = scripts / "xdg-open";
        // Appending with >> leaves one line per launch, so a second launch shows up as a second
        // line instead of replacing the first.
        test::writeText(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (scripts / "opened").string() + "'\n");
        // A newly written file has no execute permission, and without it the script could not be
        // started as a program.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        Programs::setOverride(QStringLiteral("xdg-open"), qpath(script));
    }
    std::string opened() const
    {
        // The script creates the file at its first launch, so an empty result means that the
        // opener was not started at all: even an empty argument would leave a newline.
        return std::filesystem::exists(scripts / "opened") ? test::readText(scripts / "opened") : std::string();
    }

    test::TempDir scripts;
    std::unique_ptr<Model> model;
};

TEST_F(AssistantSettingsModelTest, TheConnectionCardFollowsTheControllersState)
{
    struct Case
    {
        const char *name;
        bool connected, authenticated, confirm, busy, connecting;
        Json account;
        QString title;
        QString connect;
        // Without a value the sign-in button must be hidden. The check button is expected to come
        // and go with it, so this field settles both expectations.
        std::optional<QString> signIn;
        bool disconnect;
    };
    // With no e-mail to name, the confirming button has to fall back on general words; the named
    // account is offered by its address.
    const Json anonymous{{"type", "chatgpt"}};
    const Json named{{"type", "chatgpt"}, {"email", "ana@example.com"}};
    const Case cases[] = {
        {"not connected", false, false, false, false, false, Json::object(), Model::notConnectedTitle, Model::connectLabel, std::nullopt, false},
        {"signed in", true, true, false, false, false, named, Model::connectedTitle, Model::reconnectLabel, std::nullopt, true},
        {"signed out", true, false, false, false, false, Json::object(), Model::signInNeededTitle, Model::reconnectLabel,
         QStringLiteral("Войти через браузер"), true},
        {"to confirm, no e-mail", true, false, true, false, false, anonymous, Model::signInNeededTitle, Model::reconnectLabel,
         QStringLiteral("Использовать выбранный аккаунт"), true},
        {"to confirm", true, false, true, false, false, named, Model::signInNeededTitle, Model::reconnectLabel,
         QStringLiteral("Использовать ana@example.com"), true},
    };
    for (const Case &step : cases) {
        // The fields change without any notification, so the expectations below hold only if the
        // model reads the controller anew on each call.
        controller.connected = step.connected;
        controller.authenticated = step.authenticated;
        controller.confirmationRequired = step.confirm;
        controller.accountInfo = step.account;
        EXPECT_EQ(model->statusTitle(), step.title) << step.name;
        EXPECT_EQ(model->connectText(), step.connect) << step.name;
        EXPECT_EQ(model->showsSignIn(), step.signIn.has_value()) << step.name;
        EXPECT_EQ(model->showsCheck(), step.signIn.has_value()) << step.name;
        if (step.signIn) {
            EXPECT_EQ(model->signInText(), *step.signIn) << step.name;
        }
        EXPECT_EQ(model->showsDisconnect(), step.disconnect) << step.name;
        EXPECT_TRUE(model->canConnect() && model->canSignIn() && model->canDisconnect() && model->canChoose()) << step.name;
        EXPECT_FALSE(model->showsBusyNote()) << step.name;
    }

    // A turn runs: everything that would disturb the agent waits; checking the sign-in does not.
    controller.busy = true;
    EXPECT_TRUE(model->showsBusyNote());
    EXPECT_FALSE(model->canConnect());
    EXPECT_FALSE(model->canSignIn());
    EXPECT_FALSE(model->canDisconnect());
    EXPECT_FALSE(model->canChoose());
    EXPECT_TRUE(model->canCheck());
    controller.busy = false;
    // Busy is switched off first, so the refusal to connect can come only from this flag. Signing
    // in is not held up by it.
    controller.connecting = true;
    EXPECT_FALSE(model->canConnect());
    EXPECT_TRUE(model->canSignIn());
}

TEST_F(AssistantSettingsModelTest, TheModelCardNeedsAModelThatIsNotHidden)
{
    controller.models = {{{"model", "old"}, {"hidden", true}}, {{"model", "older"}, {"hidden", true}}};
    EXPECT_FALSE(model->showsModels());
    // This entry has no "hidden" key, which counts as not hidden. One such entry beside two hidden
    // ones is enough to show the card.
    controller.models.push_back({{"model", "gpt-x"}, {"displayName", "GPT X"}});
    EXPECT_TRUE(model->showsModels());
}

TEST_F(AssistantSettingsModelTest, TheModelCardHoldsTheModelControlsAlone)
{
    controller.models = {{{"model", "gpt-x"}, {"displayName", "GPT X"}}};
    AssistantSettings page(controller, clock);
    auto *controls = page.findChild<ModelControls *>();
    ASSERT_NE(controls, nullptr);
    QWidget *card = controls->parentWidget();
    // findChildren searches all levels below the card, so a heading or note placed beside the
    // controls fails here, while labels inside the controls pass.
    for (QLabel *label : card->findChildren<QLabel *>())
        EXPECT_TRUE(controls->isAncestorOf(label)) << label->text().toStdString();
}

TEST_F(AssistantSettingsModelTest, ABlankPathSearchesForTheProgramAndAGivenOneIsTrimmed)
{
    test::ScopedEnvironment environment;
    const std::filesystem::path found = scripts / "codex-found";
    test::writeText(found, "#!/bin/sh\n");
    std::filesystem::permissions(found, std::filesystem::perms::owner_all);
    // Points the search at a known file, so the result does not depend on what is installed on the
    // machine.
    environment.set("KELVARO_CODEX_BIN", found.string());

    model->setBinary(QStringLiteral("   "));
    runTask(model->connectAgent());
    EXPECT_TRUE(controller.state().connected);
    // A blank path is kept as no request, while codexBinary holds what the search found.
    EXPECT_EQ(controller.requestedBinary, std::nullopt);
    EXPECT_EQ(controller.codexBinary, qpath(found));

    // Connected: the button reconnects, with the path as typed less its blanks.
    model->setBinary(QStringLiteral(" /opt/codex "));
    runTask(model->connectAgent());
    EXPECT_EQ(agent.starts(), 2);
    EXPECT_EQ(controller.requestedBinary, QStringLiteral("/opt/codex"));
    EXPECT_EQ(controller.codexBinary, QStringLiteral("/opt/codex"));
    EXPECT_EQ(Model(controller).binary(), QStringLiteral("/opt/codex")) << "a new page starts from the program in use";

    runTask(model->disconnectAgent());
    EXPECT_FALSE(controller.state().connected);
}

TEST_F(AssistantSettingsModelTest, OnlyAnHttpsAddressReachesTheOpener)
{
    fakeOpener();
    // open() lets its failure out to the caller, so the message is caught here instead of being
    // read from errorLine().
    EXPECT_EQ(test::failureMessage([&] { runTask(model->open(QStringLiteral("http://example.com/install"))); }),
              Model::httpsNeededText);
    EXPECT_EQ(opened(), "");
    runTask(model->openInstallation());
    EXPECT_EQ(model->errorLine(), std::nullopt);
    EXPECT_EQ(opened(), "https://github.com/openai/codex#installing-and-running-codex-cli\n");
}

TEST_F(AssistantSettingsModelTest, TheErrorLineShowsThePagesFailureBeforeTheControllersDetail)
{
    controller.detail = QStringLiteral("Связь с Codex прервалась");
    EXPECT_EQ(model->errorLine(), QStringLiteral("Связь с Codex прервалась"));
    // Makes the controller refuse the model change below. The detail set above stays in place, so
    // the failure has to win over it and not merely fill an empty line.
    controller.busy = true;
    runTask(model->chooseModel(QStringLiteral("gpt-x"), std::nullopt));
    ASSERT_TRUE(model->errorLine().has_value());
    EXPECT_TRUE(model->errorLine()->endsWith(QStringLiteral("Дождитесь завершения задачи"))) << model->errorLine()->toStdString();
    EXPECT_NE(*model->errorLine(), QStringLiteral("Дождитесь завершения задачи")) << "the failure's kind comes first";
    EXPECT_FALSE(model->busy());
}

TEST_F(AssistantSettingsModelTest, WhileAnActionRunsTheLimitsCardOffersNoRefresh)
{
    connectAgent();
    AssistantSettings page(controller, clock);
    const auto refreshShown = [&] {
        auto *card = page.findChild<QuotaCard *>();
        // isHidden() tells whether the button itself was hidden. isVisible() would be false
        // throughout, because the page is never shown on screen.
        return card && card->refreshButton() && !card->refreshButton()->isHidden();
    };
    EXPECT_TRUE(refreshShown());
    // Keeps the check unfinished, so the state during an action can be observed. For the same
    // reason check() is started below without runTask, which would wait for its end.
    agent.hold(QStringLiteral("account/read"));
    page.model().check();
    ASSERT_TRUE(page.model().busy());
    EXPECT_FALSE(refreshShown());
    agent.expire();
    ASSERT_TRUE(test::waitUntil([&] { return !page.model().busy(); }));
    EXPECT_TRUE(refreshShown());

    // The page holds the links of this computer's services, the browser's on the data folder.
    EXPECT_NE(page.findChild<BrowserSettingsLink *>(), nullptr);
    EXPECT_NE(page.findChild<MessagingSettingsLink *>(), nullptr);
}

} // namespace
} // namespace brevanta
