#include "app/studio/first_start/desktop_first_run_model.h"
#include "app/common/failures.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <optional>

namespace brevanta {
namespace {

// A submit callback that records each choice and fails or waits as a test asks.
struct Recorder
{
    std::vector<DesktopStartupChoice> choices;
    bool fail = false;

    DesktopFirstRunModel::Submit submit()
    {
        return [this](DesktopStartupChoice choice) -> QCoro::Task<> {
            choices.push_back(choice);
            if (fail)
                throw Failure(QStringLiteral("Незавершённое сохранение настроек. Профиль не изменён."));
            co_return;
        };
    }
};

TEST(DesktopFirstRunModel, StartsOnTheLanguageAndMovesToTheUseAndBack)
{
    Recorder recorder;
    DesktopFirstRunModel model(recorder.submit());
    EXPECT_EQ(model.step(), 0);
    EXPECT_EQ(model.heading(), QStringLiteral("Начнём с языка"));

    model.continueInRussian();
    EXPECT_EQ(model.heading(), QStringLiteral("Как использовать этот компьютер?"));
    model.selectUse(true);
    model.setFullAccess(true);
    model.back();

    EXPECT_EQ(model.step(), 0);
    EXPECT_TRUE(model.control());
    EXPECT_TRUE(model.fullAccess());
}

TEST(DesktopFirstRunModel, LabelsTheMainButtonByUseAndBusyness)
{
    struct Case
    {
        bool control;
        QString idle;
        QString busy;
    };
    const Case cases[] = {
        {false, QStringLiteral("Настроить этого помощника"), QStringLiteral("Запускаем помощника…")},
        {true, QStringLiteral("Войти в мою сеть"), QStringLiteral("Открываем пульт…")},
    };
    for (const Case &c : cases) {
        Recorder recorder;
        DesktopFirstRunModel model(recorder.submit());
        model.continueInRussian();
        model.selectUse(c.control);
        EXPECT_EQ(model.submitLabel(), c.idle);
        model.submit();
        EXPECT_TRUE(model.busy());
        EXPECT_EQ(model.submitLabel(), c.busy);
    }
}

TEST(DesktopFirstRunModel, HandsOverTheChoiceAndStaysBusyOnSuccess)
{
    struct Case
    {
        bool control;
        DesktopStartupChoice choice;
    };
    // Full access is ticked on the assistant card every time; a remote control never keeps it.
    const Case cases[] = {
        {false, {false, false, true}},
        {true, {true, true, false}},
    };
    for (const Case &c : cases) {
        Recorder recorder;
        DesktopFirstRunModel model(recorder.submit());
        model.continueInRussian();
        model.setFullAccess(true);
        model.selectUse(c.control);
        model.submit();
        ASSERT_EQ(recorder.choices.size(), 1u);
        EXPECT_EQ(recorder.choices[0], c.choice);
        EXPECT_TRUE(model.busy());
        EXPECT_TRUE(model.error().isEmpty());
    }
}

TEST(DesktopFirstRunModel, AFailureShowsItsOwnTextAndTheUserMayTryAgain)
{
    Recorder recorder;
    recorder.fail = true;
    DesktopFirstRunModel model(recorder.submit());
    model.continueInRussian();
    model.submit();
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.error(), QStringLiteral("Не удалось сохранить выбор. Повторите попытку; ваши данные не удалены."));

    recorder.fail = false;
    model.submit();
    EXPECT_EQ(recorder.choices.size(), 2u);
    EXPECT_TRUE(model.error().isEmpty());
}

TEST(DesktopFirstRunModel, IgnoresChangesWhileBusy)
{
    Recorder recorder;
    DesktopFirstRunModel model(recorder.submit());
    model.continueInRussian();
    model.submit();
    QSignalSpy changes(&model, &DesktopFirstRunModel::changed);

    model.selectUse(true);
    model.setFullAccess(true);
    model.back();
    model.submit();

    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(model.control());
    EXPECT_FALSE(model.fullAccess());
    EXPECT_EQ(model.step(), 1);
    EXPECT_EQ(recorder.choices.size(), 1u);
}

} // namespace
} // namespace brevanta
