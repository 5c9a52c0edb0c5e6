/*
 * Covers the workspace row from its state up to its widgets. WorkspaceLayout stores pane widths,
 * folds, focus mode and the work state of each conversation; workspacePanes turns that, with the
 * window width, into what is shown and how wide it may be. The first tests call these directly,
 * and the later ones drive the real row, dividers and buttons and check that input comes back as a
 * change in the layout. Widgets share the layout by reference, so a test changes it and reads the
 * widgets, or does the reverse.
 */
#include "app/studio/conversation/conversation_work_toggle.h"
#include "app/studio/home/panel_divider.h"
#include "app/studio/home/workspace_buttons.h"
#include "app/studio/home/workspace_layout.h"
#include "app/studio/home/workspace_panel_actions.h"
#include "app/studio/home/workspace_panels.h"
#include "app/studio/home/workspace_panes.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QImage>
#include <QSignalSpy>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace brevanta {
namespace {

// The fold of the secondary pane is part of the fresh state, so tests that need the pane shown
// first toggle it once.
TEST(WorkspaceLayoutTest, AFreshLayoutShowsTheNavigationAt240AndKeepsTheSecondaryFoldedUntilAsked)
{
    WorkspaceLayout layout;
    WorkspacePanes panes = workspacePanes(layout, 1200, true, true);
    EXPECT_TRUE(panes.navigationShown);
    EXPECT_EQ(panes.navigationWidth, 240);
    EXPECT_FALSE(panes.secondaryShown);

    layout.toggleSecondary();
    panes = workspacePanes(layout, 1200, true, true);
    EXPECT_TRUE(panes.secondaryShown);
    EXPECT_EQ(panes.secondaryWidth, 260);
}

struct PaneCase
{
    const char *name;
    double width;
    bool secondaryShown;
    // Goes through resizeNavigation, so it has to lie within 200 to 380 or it would be clamped
    // before the case begins.
    double storedNavigation;
    double navigationLimit;
    double navigationWidth;
    // Checked even where the secondary is not shown, because the limit is worked out either way.
    double secondaryLimit;
};

TEST(WorkspaceLayoutTest, PaneWidthsFollowTheRoomLeftForTheDialog)
{
    // Each limit is the room left over, held within 200 to 380. At 1600 the navigation could have
    // 1600 - 434 - 214 = 952, cut to 380, and the stored 300 is kept since it is below that. At
    // 600 the secondary would get 600 - 214 - 434 = -48, raised to 200.
    const PaneCase cases[] = {
        // 1000 - 420 - 14 - 214 = 352; the secondary keeps 1000 - 366 - 434 = 200.
        {"both panes at 1000", 1000, true, 380, 352, 352, 200},
        // 600 - 434 = 166 is below the floor: the navigation pane is 200 and the dialog takes the rest.
        {"navigation alone at 600", 600, false, 240, 200, 200, 200},
        {"wide window keeps the stored width", 1600, true, 300, 380, 300, 380},
    };
    for (const PaneCase &c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceLayout layout;
        layout.resizeNavigation(c.storedNavigation);
        if (c.secondaryShown)
            layout.toggleSecondary();
        const WorkspacePanes panes = workspacePanes(layout, c.width, true, c.secondaryShown);
        EXPECT_EQ(panes.secondaryShown, c.secondaryShown);
        EXPECT_EQ(panes.navigationLimit, c.navigationLimit);
        EXPECT_EQ(panes.navigationWidth, c.navigationWidth);
        EXPECT_EQ(panes.secondaryLimit, c.secondaryLimit);
    }
}

TEST(WorkspaceLayoutTest, ResizingClampsTo200Through380AndNotifies)
{
    WorkspaceLayout layout;
    QSignalSpy changed(&layout, &WorkspaceLayout::changed);
    layout.resizeNavigation(100);
    EXPECT_EQ(layout.navigationWidth(), 200);
    layout.resizeNavigation(500);
    EXPECT_EQ(layout.navigationWidth(), 380);
    layout.resizeSecondary(199);
    EXPECT_EQ(layout.secondaryWidth(), 200);
    layout.resizeSecondary(381);
    EXPECT_EQ(layout.secondaryWidth(), 380);
    // Each of the four calls changed the stored width: 240 to 200, 200 to 380, 260 to 200 and 200
    // to 380.
    EXPECT_EQ(changed.count(), 4);
}

TEST(WorkspaceLayoutTest, SidePanesGiveWayToFocusModeAndToAnUndockedScreen)
{
    WorkspaceLayout layout;
    layout.toggleSecondary();
    // The third argument is whether the screen is docked, the fourth whether it has a secondary
    // pane at all. Undocked hides both panes; a screen without a secondary hides just that one,
    // although the layout has it unfolded.
    EXPECT_FALSE(workspacePanes(layout, 1400, false, true).navigationShown);
    EXPECT_FALSE(workspacePanes(layout, 1400, false, true).secondaryShown);
    EXPECT_FALSE(workspacePanes(layout, 1400, true, false).secondaryShown);
    layout.toggleFocus();
    const WorkspacePanes focused = workspacePanes(layout, 1400, true, true);
    EXPECT_FALSE(focused.navigationShown);
    EXPECT_FALSE(focused.secondaryShown);
    // A hidden navigation takes no room from the row, whatever width is stored for it.
    EXPECT_EQ(focused.navigationShare(), 0);
}

// Focus mode lies over the folds without clearing them, so the navigation is still folded
// underneath. One press on a pane's button then has to do two things: end focus mode and leave
// that pane unfolded.
TEST(WorkspaceLayoutTest, LeavingFocusModeThroughAPaneButtonShowsThatPaneEvenIfItWasFolded)
{
    WorkspaceLayout layout;
    layout.toggleNavigation();
    ASSERT_TRUE(layout.navigationHidden());
    layout.toggleFocus();
    layout.toggleNavigation();
    EXPECT_FALSE(layout.focusMode());
    EXPECT_FALSE(layout.navigationHidden());

    layout.toggleFocus();
    layout.toggleSecondary();
    EXPECT_FALSE(layout.focusMode());
    EXPECT_FALSE(layout.secondaryHidden());
}

TEST(WorkspaceLayoutTest, EachWorkToggleFlipsTheFoldAndCountsAGeneration)
{
    WorkspaceLayout layout;
    const ConversationKey desktop{QStringLiteral("desktop"), QStringLiteral("project-1")};
    const ConversationKey phone{QStringLiteral("phone"), QStringLiteral("host"), QStringLiteral("/work")};
    // A conversation that was never toggled reads as unfolded at generation 0. The generation only
    // grows here, so the unfolded state after two toggles differs from the fresh one. The phone
    // key shows that the state is kept per conversation.
    EXPECT_EQ(layout.workFor(desktop), (WorkState{false, 0}));
    layout.toggleWork(desktop);
    EXPECT_EQ(layout.workFor(desktop), (WorkState{true, 1}));
    layout.toggleWork(desktop);
    EXPECT_EQ(layout.workFor(desktop), (WorkState{false, 2}));
    EXPECT_EQ(layout.workFor(phone), (WorkState{false, 0}));
}

TEST(WorkspaceLayoutTest, DraggingMovesFromTheShownWidthWithinTheLimit)
{
    WorkspaceLayout layout;
    layout.toggleSecondary();
    // At 1400 with both panes: the secondary may grow to 380.
    dragSecondaryDivider(layout, workspacePanes(layout, 1400, true, true), -30);
    // The divider is on the pane's left side, so moving it by -30 widens the pane: 260 + 30 = 290.
    // The next drag would reach 790 and stops at the limit of 380.
    EXPECT_EQ(layout.secondaryWidth(), 290);
    dragSecondaryDivider(layout, workspacePanes(layout, 1400, true, true), -500);
    EXPECT_EQ(layout.secondaryWidth(), 380);

    // At 1000 the navigation is shown at 352 however wide it is stored; a drag starts from there.
    layout.resizeNavigation(380);
    dragNavigationDivider(layout, workspacePanes(layout, 1000, true, true), -24);
    // 352 - 24 = 328. Counting from the stored 380 would give 356, still above the limit, and the
    // pane would not move under the pointer.
    EXPECT_EQ(layout.navigationWidth(), 328);

    resetNavigationDivider(layout);
    resetSecondaryDivider(layout);
    EXPECT_EQ(layout.navigationWidth(), 240);
    EXPECT_EQ(layout.secondaryWidth(), 260);
}

TEST(WorkspaceLayoutTest, PublicWorkIsAnAssistantsProgressNoteOrIntermediateAnswer)
{
    EXPECT_TRUE(isPublicWorkMessage({{"role", "assistant"}, {"phase", "commentary"}}));
    EXPECT_TRUE(isPublicWorkMessage({{"role", "assistant"}, {"phase", "partial_answer"}}));
    EXPECT_FALSE(isPublicWorkMessage({{"role", "assistant"}, {"phase", "final_answer"}}));
    EXPECT_FALSE(isPublicWorkMessage({{"role", "assistant"}}));
    EXPECT_FALSE(isPublicWorkMessage({{"role", "user"}, {"phase", "commentary"}}));
    // A message that is not a JSON object is answered with false, not with an exception.
    EXPECT_FALSE(isPublicWorkMessage(Json::array()));
}

// The row at a real width, with a pane of each kind.
class WorkspacePanelsTest : public testing::Test
{
protected:
    WorkspacePanelsTest()
        : m_panels(m_layout, new QWidget, new QWidget, new QWidget, true)
    {
        m_panels.resize(1000, 700);
        m_panels.show();
    }

    // Looks the widget up by object name and yields null if there is none. The tests use most
    // results without a check, so these names must stay in step with the row.
    QWidget *named(const char *name) { return m_panels.findChild<QWidget *>(QString::fromLatin1(name)); }

    WorkspaceLayout m_layout;
    WorkspacePanels m_panels;
};

TEST_F(WorkspacePanelsTest, BothPanesAt1000LeaveTheDialogWhatRemains)
{
    m_layout.toggleSecondary();
    m_layout.resizeNavigation(380);
    // Read straight after the layout changes, with no events processed, so the row has to place
    // its children at once. The parts fill it exactly: 352 + 14 + 420 + 14 + 200 = 1000.
    EXPECT_EQ(named("navigation-shell")->geometry(), QRect(0, 0, 352, 700));
    EXPECT_EQ(named("navigation-resize")->geometry(), QRect(352, 0, 14, 700));
    EXPECT_EQ(named("project-shell")->geometry(), QRect(800, 0, 200, 700));
    EXPECT_EQ(named("project-resize")->geometry(), QRect(786, 0, 14, 700));
    EXPECT_EQ(named("dialog-flex")->geometry(), QRect(366, 0, 420, 700));
    EXPECT_NE(named("dialog-surface"), nullptr);
    // The fixture passes in plain widgets without object names, so the names found here were given
    // by the row.
    EXPECT_NE(named("navigation-pane"), nullptr);
    EXPECT_NE(named("project-pane"), nullptr);
}

// A part of the dialog's frame repainted alone, as when a child changes, looks as it does in a
// repaint of the whole frame: inside it, over its outline, its rounded corner and its shadow.
TEST_F(WorkspacePanelsTest, APartOfTheDialogRepaintedAloneLooksAsInAWholeRepaint)
{
    QWidget *flex = named("dialog-flex");
    // Paints only the given part of the frame into a transparent image of the frame's full size,
    // so pixels keep the same coordinates in a partial and in a whole repaint.
    const auto rendered = [flex](const QRegion &part) {
        QImage image(flex->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // The part lands at the target's offset: put it where it lies in the frame.
        flex->render(&image, part.boundingRect().topLeft(), part, QWidget::DrawChildren);
        return image;
    };
    const QImage whole = rendered(QRegion(flex->rect()));
    const QRect surface = named("dialog-surface")->geometry();
    const QRect inside(surface.topLeft() + QPoint(40, 60), QSize(200, 300));
    // Begins 2 pixels outside the surface and runs 8 into it, so the edge is crossed. The shadow
    // part does the same at the bottom: 4 rows on the surface and 4 below it.
    const QRect outline(surface.left() - 2, surface.center().y(), 10, 40);
    const QRect roundedCorner(surface.topLeft() + QPoint(1, 1), QSize(16, 16));
    const QRect shadow(surface.left() + 100, surface.bottom() - 3, 40, 8);
    for (const QRect &part : {inside, outline, roundedCorner, shadow, flex->rect()}) {
        SCOPED_TRACE(testing::Message() << part.x() << "," << part.y() << " " << part.width() << "x" << part.height());
        // Only the part itself is compared, because the rest of a partial image stays transparent.
        EXPECT_TRUE(rendered(QRegion(part)).copy(part) == whole.copy(part));
    }
    // Outside the rounded corner the row shows through.
    EXPECT_EQ(qAlpha(rendered(QRegion(roundedCorner)).pixel(surface.topLeft() + QPoint(2, 2))), 0);
}

TEST_F(WorkspacePanelsTest, AFoldedPaneIsHiddenButKept)
{
    // Remembered before the fold and compared by pointer afterwards: hiding must not rebuild the
    // pane, which would lose what it holds.
    QWidget *pane = named("navigation-pane");
    m_layout.toggleFocus();
    EXPECT_FALSE(named("navigation-shell")->isVisible());
    EXPECT_FALSE(named("navigation-resize")->isVisible());
    EXPECT_EQ(named("dialog-flex")->geometry(), QRect(0, 0, 1000, 700));
    EXPECT_EQ(named("navigation-pane"), pane);
}

TEST_F(WorkspacePanelsTest, TheFocusedDividerStepsBy24AndHomeRestores)
{
    PanelDivider *divider = m_panels.navigationDivider();
    divider->setFocus();
    // From the fresh 240, one step left gives 216, and two steps right give 264.
    QTest::keyClick(divider, Qt::Key_Left);
    EXPECT_EQ(m_layout.navigationWidth(), 216);
    QTest::keyClick(divider, Qt::Key_Right);
    QTest::keyClick(divider, Qt::Key_Right);
    EXPECT_EQ(m_layout.navigationWidth(), 264);
    // A repeat is not a step of its own.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(divider, &repeat);
    EXPECT_EQ(m_layout.navigationWidth(), 264);
    QTest::keyClick(divider, Qt::Key_Home);
    EXPECT_EQ(m_layout.navigationWidth(), 240);

    m_layout.toggleSecondary();
    // Moves the width off its default first, so that Home has something to restore.
    m_layout.resizeSecondary(300);
    QTest::keyClick(m_panels.secondaryDivider(), Qt::Key_Home);
    EXPECT_EQ(m_layout.secondaryWidth(), 260);
}

TEST_F(WorkspacePanelsTest, DraggingTheSecondaryDividerLeftWidensItsPane)
{
    m_panels.resize(1400, 700);
    m_layout.toggleSecondary();
    PanelDivider *divider = m_panels.secondaryDivider();
    // The middle of the divider, which is 14 wide and 700 high.
    const QPoint grip(7, 350);
    QTest::mousePress(divider, Qt::LeftButton, Qt::NoModifier, grip);
    // A move reports no button of its own but the left one as held down, and that is what marks it
    // as part of a drag. The global position is derived from the same point, so both coordinates
    // agree.
    QMouseEvent move(QEvent::MouseMove, QPointF(grip.x() - 30, grip.y()), divider->mapToGlobal(QPointF(grip.x() - 30, grip.y())),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(divider, &move);
    EXPECT_EQ(m_layout.secondaryWidth(), 290);
    // Pressing the divider also gives it the focus, so the arrow keys can carry on from where the
    // mouse stopped.
    EXPECT_EQ(m_panels.focusWidget(), divider);
    QTest::mouseDClick(divider, Qt::LeftButton, Qt::NoModifier, grip);
    EXPECT_EQ(m_layout.secondaryWidth(), 260);
}

// The two panes lie on opposite sides of the dialog, so widening means moving one divider right
// and the other left. Assistive technology asks for more or less, not for a direction, and both
// dividers must answer by pane width.
TEST_F(WorkspacePanelsTest, AssistiveIncreaseAlwaysWidensThePane)
{
    m_panels.resize(1400, 700);
    m_layout.toggleSecondary();
    struct Case
    {
        PanelDivider *divider;
        // A pointer to the getter lets one loop read the width that belongs to each divider.
        double (WorkspaceLayout::*width)() const;
    };
    for (const Case &c : {Case{m_panels.navigationDivider(), &WorkspaceLayout::navigationWidth},
                          Case{m_panels.secondaryDivider(), &WorkspaceLayout::secondaryWidth}}) {
        QAccessibleInterface *slider = QAccessible::queryAccessibleInterface(c.divider);
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->role(), QAccessible::Slider);
        // At 1400 both limits are 380, so a step of 24 is not cut short: 240 goes to 264, 260 goes
        // to 284, and both come back.
        const double before = (m_layout.*c.width)();
        slider->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
        EXPECT_EQ((m_layout.*c.width)(), before + 24);
        slider->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
        EXPECT_EQ((m_layout.*c.width)(), before);
    }
}

TEST_F(WorkspacePanelsTest, TheDividerTellsHowToUseIt)
{
    EXPECT_EQ(m_panels.navigationDivider()->toolTip(),
              QStringLiteral("Ширина списка чатов: перетащите; двойное нажатие — исходный размер"));
    // The same 14 that the width sums of workspacePanes set aside for a divider.
    EXPECT_EQ(m_panels.navigationDivider()->width(), 14);
}

struct ButtonCase
{
    const char *name;
    bool docked;
    bool hasSecondary;
    bool navigationHidden;
    bool secondaryShown;
    bool focus;
    // In the order of the row: chat list, project if there is one, focus. The length therefore
    // changes with hasSecondary.
    std::vector<std::pair<QString, Glyph>> expected;
};

TEST(WorkspacePanelButtonsTest, TooltipsAndIconsFollowTheLayout)
{
    const QString chatList = QStringLiteral("toggle-chat-panel");
    const QString project = QStringLiteral("toggle-project-panel");
    // A tooltip tells what is visible, not just what is stored. In focus mode and on an undocked
    // screen the secondary is unfolded in the layout, yet its button still offers to open it.
    const ButtonCase cases[] = {
        {"fresh, docked", true, true, false, false, false,
         {{QStringLiteral("Свернуть список чатов"), Glyph::ChevronLeft},
          {QStringLiteral("Развернуть сведения о проекте"), Glyph::Info},
          {QStringLiteral("Развернуть диалог"), Glyph::FullScreen}}},
        {"both shown", true, true, false, true, false,
         {{QStringLiteral("Свернуть список чатов"), Glyph::ChevronLeft},
          {QStringLiteral("Свернуть сведения о проекте"), Glyph::ChevronRight},
          {QStringLiteral("Развернуть диалог"), Glyph::FullScreen}}},
        {"focus mode", true, true, false, true, true,
         {{QStringLiteral("Развернуть список чатов"), Glyph::SidePanel},
          {QStringLiteral("Развернуть сведения о проекте"), Glyph::Info},
          {QStringLiteral("Вернуть обычный вид"), Glyph::ExitFullScreen}}},
        {"navigation folded, no secondary", true, false, true, false, false,
         {{QStringLiteral("Развернуть список чатов"), Glyph::SidePanel},
          {QStringLiteral("Развернуть диалог"), Glyph::FullScreen}}},
        {"not docked", false, true, false, true, false,
         {{QStringLiteral("Список чатов"), Glyph::SidePanel},
          {QStringLiteral("Развернуть сведения о проекте"), Glyph::Info},
          {QStringLiteral("Развернуть диалог"), Glyph::FullScreen}}},
    };
    for (const ButtonCase &c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceLayout layout;
        if (c.navigationHidden)
            layout.toggleNavigation();
        if (c.secondaryShown)
            layout.toggleSecondary();
        // Focus comes last because toggling a pane during focus mode would end it.
        if (c.focus)
            layout.toggleFocus();
        const std::vector<PanelButton> buttons = workspacePanelButtons(layout, c.docked, c.hasSecondary);
        // Stops the case on a mismatch, as the loop below indexes the expected list by the
        // buttons' count.
        ASSERT_EQ(buttons.size(), c.expected.size());
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i].tooltip, c.expected[i].first);
            EXPECT_EQ(buttons[i].glyph, c.expected[i].second);
        }
        EXPECT_EQ(buttons.front().key, chatList);
        // An undocked screen has no pane to fold, so the same button asks to open the navigation
        // instead.
        EXPECT_EQ(buttons.front().press, c.docked ? PanelPress::ToggleNavigation : PanelPress::OpenNavigation);
        EXPECT_EQ(buttons.back().key, QStringLiteral("toggle-dialog-focus"));
        if (c.hasSecondary) {
            EXPECT_EQ(buttons[1].key, project);
        }
    }
}

TEST(ConversationWorkToggleTest, ShowsOnlyWithPublicWorkOrACollapsedState)
{
    WorkspaceLayout layout;
    const ConversationKey key{QStringLiteral("desktop"), QStringLiteral("p")};
    EXPECT_FALSE(conversationWorkToggle(layout, key, false).has_value());

    std::optional<WorkToggleButton> button = conversationWorkToggle(layout, key, true);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text, QStringLiteral("Свернуть весь ход работы"));
    EXPECT_EQ(button->glyph, Glyph::UnfoldLess);
    EXPECT_TRUE(button->expanded);

    layout.toggleWork(key);
    // No public work this time, but the conversation is folded, so the button has to stay or there
    // would be no way to unfold it.
    button = conversationWorkToggle(layout, key, false);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text, QStringLiteral("Развернуть весь ход работы"));
    EXPECT_EQ(button->glyph, Glyph::UnfoldMore);
    EXPECT_FALSE(button->expanded);
}

TEST(WorkspacePanelActionsTest, TheButtonsDriveTheLayoutOrTheHostsDrawer)
{
    WorkspaceLayout layout;
    int drawers = 0;
    WorkspacePanelActions actions(layout, true, true, [&] { ++drawers; }, [&] { ++drawers; });
    // Looked up again by key at every use, so no pointer is kept across an update of the buttons.
    const auto button = [&](const char *key) { return actions.findChild<QToolButton *>(QString::fromLatin1(key)); };
    // Folded before focus mode begins, so the later press on the chat list button must both leave
    // that mode and unfold the pane.
    layout.toggleNavigation();
    QTest::mouseClick(button("toggle-dialog-focus"), Qt::LeftButton);
    ASSERT_TRUE(layout.focusMode());
    // Lets the buttons catch up with the layout before their tooltips are read or they are clicked
    // again.
    QCoreApplication::processEvents();
    EXPECT_EQ(button("toggle-dialog-focus")->toolTip(), QStringLiteral("Вернуть обычный вид"));
    QTest::mouseClick(button("toggle-chat-panel"), Qt::LeftButton);
    EXPECT_FALSE(layout.focusMode());
    EXPECT_FALSE(layout.navigationHidden());

    QCoreApplication::processEvents();
    actions.setDocked(false);
    QTest::mouseClick(button("toggle-project-panel"), Qt::LeftButton);
    EXPECT_EQ(drawers, 1);
    // Undocked, the press went to the host's callback and left the fold in the layout untouched.
    EXPECT_TRUE(layout.secondaryHidden());
}

TEST(ConversationWorkToggleTest, PressingTheButtonTogglesTheConversationsWork)
{
    WorkspaceLayout layout;
    const ConversationKey key{QStringLiteral("desktop"), QStringLiteral("p")};
    ConversationWorkToggle toggle(layout, key, true);
    toggle.show();
    // Assistive technology reads whether the work is unfolded from the button itself.
    QAccessibleInterface *seen = QAccessible::queryAccessibleInterface(toggle.button());
    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(seen->state().expandable);
    EXPECT_TRUE(seen->state().expanded);
    QTest::mouseClick(toggle.button(), Qt::LeftButton);
    // The click reaches the layout, and the button's text, property and accessible state all
    // follow without any event processing in between.
    EXPECT_EQ(layout.workFor(key), (WorkState{true, 1}));
    EXPECT_EQ(toggle.button()->text(), QStringLiteral("Развернуть весь ход работы"));
    EXPECT_FALSE(toggle.button()->property("expanded").toBool());
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(toggle.button())->state().expanded);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(toggle.button())->text(QAccessible::Name),
              QStringLiteral("Развернуть весь ход работы"));

    // Another conversation over the same layout: it has no public work and was never folded, so
    // its button stays hidden even after show().
    ConversationWorkToggle quiet(layout, {QStringLiteral("desktop"), QStringLiteral("q")}, false);
    quiet.show();
    EXPECT_FALSE(quiet.button()->isVisible());
}

} // namespace
} // namespace brevanta
