/*
 * Checks the values the phone screen derives from the controls model, the trust flag and the page
 * size. The fixture's current JSON describes the computer and is filled in before started() builds
 * a model from it. phoneScreenValues() is then called again after each change, because its result
 * is a snapshot.
 */
#include "app/studio/remote_control/phone_screen_values.h"

#include "tests/app/studio/remote_control/phone_controls_fixture.h"

namespace brevanta::test {
namespace {

using PhoneScreenValuesTest = PhoneControlsTest;

TEST_F(PhoneScreenValuesTest, ThePageIsCompactBelow450PixelsHighAndWideFrom900PixelsAcross)
{
    const PhoneControlsModel &model = started();
    // Both limits are tested from either side: 449 high is compact and 450 is not, 899 across is
    // not wide and 900 is. A 360x640 page is neither, so narrow does not mean compact.
    const struct
    {
        QSize page;
        bool compact;
        bool wide;
    } forms[] = {{{899, 449}, true, false}, {{900, 450}, false, true}, {{1280, 800}, false, true}, {{360, 640}, false, false}};
    for (const auto &form : forms) {
        const PhoneScreenValues values = phoneScreenValues(model, true, form.page);
        EXPECT_EQ(values.compact, form.compact) << form.page.width() << "x" << form.page.height();
        EXPECT_EQ(values.wide, form.wide) << form.page.width() << "x" << form.page.height();
    }
}

TEST_F(PhoneScreenValuesTest, ASleepingComputerIsWokenFirstOnlyWhenTheWakeClientCan)
{
    current["online"] = false;
    PhoneControlsModel &model = started(&waking);
    PhoneScreenValues values = phoneScreenValues(model, true, {800, 600});
    EXPECT_EQ(values.readiness.code, "offline");
    // An offline computer normally rules out sending; with the wake client canSend holds, because
    // the order can wake the computer first.
    EXPECT_TRUE(values.wakeFirst);
    EXPECT_TRUE(values.canSend);
    ASSERT_TRUE(values.chosenComputer);
    EXPECT_EQ(phoneEntryName(values.chosenFolder, QString()), "one");

    // The first model is disposed of before the fixture starts another one on the changed state.
    model.dispose();
    current["online"] = true;
    current["codex_connected"] = true;
    PhoneControlsModel &online = started(&waking);
    values = phoneScreenValues(online, true, {800, 600});
    EXPECT_FALSE(values.wakeFirst);
    EXPECT_TRUE(values.canSend) << "ready";
    EXPECT_FALSE(phoneScreenValues(online, false, {800, 600}).canSend) << "not trusted";
}

TEST_F(PhoneScreenValuesTest, MessagesAreShownOnlyWhileTheComputerHasTheChosenFolder)
{
    current["messages"] = Json::array({{{"role", "user"}, {"text", "привет"}}});
    PhoneControlsModel &model = started();
    EXPECT_EQ(phoneScreenValues(model, true, {800, 600}).messages.size(), 1u);

    // The folder chosen here that the computer has not confirmed yet.
    runTask(model.chooseDirectory(QStringLiteral("p2")));
    // The model already names p2 while the computer still reports its former folder, so the old
    // folder's messages must not appear under the new one.
    ASSERT_EQ(model.project(), "p2");
    const PhoneScreenValues values = phoneScreenValues(model, true, {800, 600});
    EXPECT_FALSE(values.selectionMatches);
    EXPECT_TRUE(values.messages.empty());
    EXPECT_EQ(values.readiness.code, "selection");
}

} // namespace
} // namespace brevanta::test
