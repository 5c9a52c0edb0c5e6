/*
 * Checks the speech menu widget on top of a real SpeechControls model and the fake player. The
 * tooltip and the effect of a click follow the model: at rest the widget offers its menu, while
 * speaking it is a stop button. The model is declared before the menu that holds a pointer to it,
 * so it is destroyed after the menu.
 */
#include "app/control/speech_menu.h"

#include "app/control/speech_controls.h"
#include "tests/app/control/speech_fixture.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QWidgetAction>

namespace brevanta {
namespace {

using test::waitUntil;

class SpeechMenuTest : public test::SpeechFixture
{
protected:
    DesktopReplyState reply(int count)
    {
        DesktopReplyState state;
        state.selectedId = QStringLiteral("p1");
        state.connected = true;
        state.replyCount = count;
        state.replyProjectId = state.selectedId;
        state.replyText = QStringLiteral("Ответ");
        state.lastAssistantText = state.replyText;
        return state;
    }
};

TEST_F(SpeechMenuTest, OffersReadingAndSettingsThenAStopButtonWhileSpeaking)
{
    writePreference("reply-speech.json", R"({"auto":true})");
    m_sound.set("FAKE_PAPLAY_MODE", "sleep");
    SpeechControls controls(m_speech, profile(), reply(1));
    SpeechMenu menu(&controls);

    EXPECT_EQ(menu.toolTip(), SpeechMenuModel::menuTooltip);
    const QList<QAction *> items = menu.menu()->actions();
    // An assertion that ends the test here, since the checks below index up to items[3].
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0]->data(), QStringLiteral("read"));
    EXPECT_TRUE(items[0]->isEnabled());
    EXPECT_EQ(items[1]->data(), QStringLiteral("auto"));
    EXPECT_TRUE(items[1]->isChecked());
    EXPECT_TRUE(items[2]->isSeparator());
    // The information line is a label embedded in the menu through a QWidgetAction, hence one cast
    // for the action and one for its widget.
    auto *information = qobject_cast<QLabel *>(qobject_cast<QWidgetAction *>(items[3])->defaultWidget());
    ASSERT_TRUE(information);
    EXPECT_EQ(information->text(), QStringLiteral("Локальный русский голос · Тарво. Без облачного синтеза."));
    // Plain text keeps any markup in the line from being rendered.
    EXPECT_EQ(information->textFormat(), Qt::PlainText);

    items[0]->trigger();
    ASSERT_EQ(spoken(), QStringLiteral("Ответ"));
    // spoken() has waited for the player to start, so the tooltip is read with speech under way.
    EXPECT_EQ(menu.toolTip(), SpeechMenuModel::stopTooltip);
    menu.click();
    EXPECT_FALSE(m_speech.speaking());
    // Speech ends within the click, but the tooltip may follow later and is therefore waited for.
    EXPECT_TRUE(waitUntil([&] { return menu.toolTip() == SpeechMenuModel::menuTooltip; }));
}

TEST_F(SpeechMenuTest, AChangeOfColoursKeepsTheMenusWidgetsWhileTheApplicationGoesThroughThem)
{
    SpeechControls controls(m_speech, profile(), reply(1));
    SpeechMenu menu(&controls);
    const QList<QAction *> before = menu.menu()->actions();
    ASSERT_EQ(before.size(), 4);
    // A QPointer becomes null when its widget is deleted, so a rebuilt menu can be detected
    // without touching freed memory.
    QPointer<QWidget> information = qobject_cast<QWidgetAction *>(before[3])->defaultWidget();

    for (const QEvent::Type type : {QEvent::PaletteChange, QEvent::StyleChange}) {
        QEvent change(type);
        // sendEvent delivers the event before it returns, so deletions made directly in the
        // handler show in the checks below.
        QCoreApplication::sendEvent(&menu, &change);
    }
    EXPECT_FALSE(information.isNull());
    EXPECT_EQ(menu.menu()->actions(), before);
}

} // namespace
} // namespace brevanta
