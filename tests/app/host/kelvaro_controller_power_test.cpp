/*
 * Tests how a controller opens, holds and closes a power transition and records it in a journal on
 * disk. beginPowerTransition() writes the id, endPowerTransition() with the same id closes the
 * record, and holdPowerTransition() ends the active state but leaves the record open. A controller
 * reads the journal when constructed, so a second make() over the fixture's directory acts as a
 * restart. An open record blocks a new transition until it is ended by its id.
 */
#include "app/host/kelvaro_controller.h"
#include "app/host/native_turn_guard.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::failureMessage;
using test::qpath;
using test::readText;
using test::writeText;

const QString powerBusyText = QStringLiteral("Компьютер занят или результат прежней работы неизвестен");

// What a screen shows of the failure `action` throws: a refusal of the controller's state says so.
QString shownFailure(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &failure) {
        return failureDescription(failure);
    }
    return QString();
}
// Compared as exact text, so key order and spacing count. The tests also write it to disk as
// input.
const std::string closed = R"({"schema":1,"pending":false})";

class PowerTransitions : public testing::Test
{
protected:
    fs::path journal() const { return dir / "power-transition.json"; }
    std::unique_ptr<test::ControllerHarness> make() const { return std::make_unique<test::ControllerHarness>(qpath(dir.path())); }

    test::TempDir dir;
};

// An empty content means no file at all. openId is the powerTestId expected after construction,
// and notice says whether detail must ask for a local check.
struct JournalCase
{
    const char *name;
    std::optional<std::string> content;
    std::optional<QString> openId;
    bool notice;
};

TEST_F(PowerTransitions, ReadsTheJournalAtConstruction)
{
    // A journal that cannot be understood counts as open under the id power-recovery. Schema 2
    // with pending false therefore still gives an open id, though its text says closed. A missing
    // or numeric test_id gives the same id, but without the notice.
    const JournalCase cases[] = {
        {"absent", std::nullopt, std::nullopt, false},
        {"closed", closed, std::nullopt, false},
        {"open", R"({"schema":1,"pending":true,"test_id":"sleep-7"})", QStringLiteral("sleep-7"), false},
        {"open without id", R"({"schema":1,"pending":true})", QStringLiteral("power-recovery"), false},
        {"open with a numeric id", R"({"schema":1,"pending":true,"test_id":7})", QStringLiteral("power-recovery"), false},
        {"not JSON", "{", QStringLiteral("power-recovery"), true},
        {"schema 2", R"({"schema":2,"pending":false})", QStringLiteral("power-recovery"), true},
        {"pending as text", R"({"schema":1,"pending":"no"})", QStringLiteral("power-recovery"), true},
    };
    for (const JournalCase &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(journal());
        if (c.content)
            writeText(journal(), *c.content);
        auto controller = make();
        EXPECT_EQ(controller->powerTestId, c.openId);
        // An open record found on disk is not a transition this controller is running, so the
        // active flag stays down.
        EXPECT_FALSE(controller->powerTransitionActive);
        EXPECT_EQ(controller->detail,
                  c.notice ? std::optional<QString>(QStringLiteral("Журнал питания требует местной проверки")) : std::nullopt);
        EXPECT_EQ(c.content ? readText(journal()) : "", c.content.value_or(""));
    }
}

TEST_F(PowerTransitions, ALinkedJournalStopsConstruction)
{
    // The link's target holds a valid closed journal, so the refusal is about the link and not the
    // content.
    writeText(dir / "elsewhere", closed);
    fs::create_symlink(dir / "elsewhere", journal());
    EXPECT_EQ(failureMessage([&] { make(); }), QStringLiteral("Небезопасный журнал питания"));
}

TEST_F(PowerTransitions, RefusesToOpenUnlessIdle)
{
    NativeTurnGuard pendingTurn(qpath(dir.path()));
    pendingTurn.begin(QStringLiteral("thread-1"));
    const std::vector<std::pair<const char *, std::function<void(test::ControllerHarness &)>>> reasons{
        {"busy", [](test::ControllerHarness &c) { c.busy = true; }},
        {"uncertain", [](test::ControllerHarness &c) { c.uncertain = true; }},
        {"switching", [](test::ControllerHarness &c) { c.switchingProject = true; }},
        {"connecting", [](test::ControllerHarness &c) { c.connecting = true; }},
        {"account action", [](test::ControllerHarness &c) { c.accountActionRunning = true; }},
        {"confirmation", [](test::ControllerHarness &c) { c.confirmationRequired = true; }},
        {"pending turn", [&pendingTurn](test::ControllerHarness &c) { c.keepTurnJournal(pendingTurn); }},
        {"disposed", [](test::ControllerHarness &c) { c.disposed = true; }},
    };
    for (const auto &[name, apply] : reasons) {
        SCOPED_TRACE(name);
        // A fresh controller for each reason keeps the reasons apart. As a refusal writes no
        // journal, the next one starts without an open transition.
        auto blocked = make();
        apply(*blocked);
        EXPECT_EQ(shownFailure([&] { blocked->beginPowerTransition(QStringLiteral("t")); }),
                  QStringLiteral("Сейчас недоступно: ") + powerBusyText);
        EXPECT_FALSE(fs::exists(journal()));
        EXPECT_FALSE(blocked->powerTestId);
    }
}

TEST_F(PowerTransitions, OpensAndClosesOnlyWithItsOwnId)
{
    auto controller = make();
    int changes = 0;
    QObject::connect(controller.get(), &KelvaroController::changed, [&changes] { ++changes; });

    controller->beginPowerTransition(QStringLiteral("sleep-1"));
    EXPECT_EQ(readText(journal()), R"({"schema":1,"pending":true,"test_id":"sleep-1"})");
    EXPECT_EQ(controller->powerTestId, QStringLiteral("sleep-1"));
    EXPECT_TRUE(controller->powerTransitionActive);
    EXPECT_EQ(failureMessage([&] { controller->beginPowerTransition(QStringLiteral("sleep-2")); }), powerBusyText);

    controller->endPowerTransition(QStringLiteral("other"));
    EXPECT_EQ(controller->powerTestId, QStringLiteral("sleep-1"));
    controller->endPowerTransition(QStringLiteral("sleep-1"));

    EXPECT_EQ(readText(journal()), closed);
    EXPECT_FALSE(controller->powerTestId);
    EXPECT_FALSE(controller->powerTransitionActive);
    // One signal comes from the opening and one from the matching close. The refused second
    // opening and the close with a foreign id add none.
    EXPECT_EQ(changes, 2);
    EXPECT_NO_THROW(controller->beginPowerTransition(QStringLiteral("sleep-3")));
}

TEST_F(PowerTransitions, AHeldTransitionStaysOpenAcrossARestart)
{
    auto controller = make();
    controller->beginPowerTransition(QStringLiteral("shutdown-4"));
    controller->holdPowerTransition(QStringLiteral("other"));
    EXPECT_TRUE(controller->powerTransitionActive);
    // Holding with the right id clears the active flag but leaves the journal open, so the id
    // survives into the next controller.
    controller->holdPowerTransition(QStringLiteral("shutdown-4"));
    EXPECT_FALSE(controller->powerTransitionActive);
    EXPECT_EQ(controller->detail, QStringLiteral("Результат проверки питания неизвестен. Завершите её на этом компьютере"));
    controller.reset();

    auto restarted = make();
    EXPECT_EQ(restarted->powerTestId, QStringLiteral("shutdown-4"));
    EXPECT_FALSE(restarted->powerTransitionActive);
    EXPECT_EQ(failureMessage([&] { restarted->beginPowerTransition(QStringLiteral("next")); }), powerBusyText);
    restarted->endPowerTransition(QStringLiteral("shutdown-4"));
    EXPECT_EQ(readText(journal()), closed);
}

TEST_F(PowerTransitions, AnEndThatCannotBeWrittenKeepsTheTransitionOpen)
{
    auto controller = make();
    controller->beginPowerTransition(QStringLiteral("sleep-1"));
    // create_symlink fails on an existing path, so the real journal is removed first. The link
    // then makes the closing write fail.
    fs::remove(journal());
    writeText(dir / "elsewhere", "keep");
    fs::create_symlink(dir / "elsewhere", journal());

    controller->endPowerTransition(QStringLiteral("sleep-1"));

    // The failure is reported through detail and not thrown. The id stays because the end was not
    // recorded, and the link's target must be left as it was.
    EXPECT_EQ(controller->powerTestId, QStringLiteral("sleep-1"));
    EXPECT_EQ(controller->detail,
              QStringLiteral("Не удалось сохранить завершение проверки питания. Новые задачи пока заблокированы"));
    EXPECT_EQ(readText(dir / "elsewhere"), "keep");
}

TEST_F(PowerTransitions, ALinkedJournalRefusesTheOpening)
{
    auto controller = make();
    writeText(dir / "elsewhere", "keep");
    // The link is made after construction, because a controller refuses to be built over one. The
    // id must stay unset when the opening could not be recorded.
    fs::create_symlink(dir / "elsewhere", journal());
    EXPECT_EQ(failureMessage([&] { controller->beginPowerTransition(QStringLiteral("t")); }),
              QStringLiteral("Небезопасный журнал питания"));
    EXPECT_FALSE(controller->powerTestId);
}

} // namespace
} // namespace brevanta
