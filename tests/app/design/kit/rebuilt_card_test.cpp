#include "app/design/kit/rebuilt_card.h"

#include "tests/support/app/wait_until.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace brevanta {
namespace {

// A card whose one button rebuilds it, as a copy or sign-in button does through its model.
class ButtonCard : public RebuiltCard
{
public:
    ButtonCard()
    {
        rebuild();
    }

    QPushButton *button() const { return findChild<QPushButton *>(QStringLiteral("action"), Qt::FindChildrenRecursively); }

protected:
    void build(QVBoxLayout &content) override
    {
        auto *action = new QPushButton(QStringLiteral("Скопировать ссылку"));
        action->setObjectName(QStringLiteral("action"));
        connect(action, &QPushButton::clicked, this, &RebuiltCard::rebuild);
        content.addWidget(action);
    }
};

TEST(RebuiltCard, ARebuildAfterItsButtonWasPressedKeepsTheCardInViewAndTheFocusOnTheButton)
{
    // Buttons above the card made after it, as a settings page makes its blocks anew on a redraw:
    // they follow the card's button in the focus chain.
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    auto *card = new ButtonCard;
    layout->addWidget(card);
    for (int index = 0; index < 20; ++index)
        layout->insertWidget(index, new QPushButton(QStringLiteral("Выше %1").arg(index)));
    scroll.setWidget(column);
    scroll.resize(400, 300);
    scroll.show();
    QApplication::setActiveWindow(&scroll);
    ASSERT_TRUE(test::waitUntil([&] { return card->button() && card->button()->isVisible(); }));

    scroll.ensureWidgetVisible(card);
    const int position = scroll.verticalScrollBar()->value();
    ASSERT_GT(position, 0);
    card->button()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), card->button());
    card->button()->click();
    ASSERT_TRUE(test::waitUntil([&] { return card->findChildren<QPushButton *>().size() == 1; }));

    EXPECT_EQ(scroll.verticalScrollBar()->value(), position) << "the page stays where the result shows";
    EXPECT_EQ(QApplication::focusWidget(), card->button()) << "the focus stays on the same button of the new content";
}

} // namespace
} // namespace brevanta
