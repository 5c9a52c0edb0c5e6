#include "app/host/model_controls.h"
#include "tests/app/host/model_catalogue_fixture.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QAbstractItemView>
#include <QLabel>
#include <QTest>

#include <vector>

namespace brevanta {
namespace {

QStringList itemsOf(const QComboBox *box)
{
    QStringList items;
    for (int index = 0; index < box->count(); ++index)
        items.append(box->itemText(index));
    return items;
}

// The widget over the caller's state, which a taken choice changes and hands back at once, the
// way the controller's notification does.
class ModelControlsTest : public testing::Test
{
protected:
    ModelControlsTest() { controls.show(); }

    ModelControlsModel current()
    {
        return ModelControlsModel(models, model, effort, enabled,
                                  [this](const QString &chosen, const std::optional<QString> &chosenEffort) {
                                      choices.push_back({chosen, chosenEffort});
                                      if (!takesChoices)
                                          return;
                                      model = chosen;
                                      effort = chosenEffort;
                                      controls.setModel(current());
                                  });
    }

    void show(std::optional<QString> shownModel, std::optional<QString> shownEffort)
    {
        model = std::move(shownModel);
        effort = std::move(shownEffort);
        controls.setModel(current());
    }

    JsonArray models = modelCatalogue;
    std::optional<QString> model = QStringLiteral("gpt-a");
    std::optional<QString> effort = QStringLiteral("low");
    bool enabled = true;
    bool takesChoices = true;
    std::vector<ModelChoice> choices;
    ModelControls controls{current()};
};

TEST_F(ModelControlsTest, ShowsWhatEachNewModelHolds)
{
    EXPECT_EQ(itemsOf(controls.modelBox()), (QStringList{QStringLiteral("GPT A"), QStringLiteral("gpt-b")}));
    EXPECT_EQ(controls.modelBox()->currentText(), QStringLiteral("GPT A"));
    EXPECT_EQ(itemsOf(controls.effortBox()), (QStringList{QStringLiteral("Быстрый"), QStringLiteral("Обычный")}));
    EXPECT_EQ(controls.effortBox()->currentText(), QStringLiteral("Быстрый"));
    EXPECT_TRUE(controls.modelBox()->isEnabled());
    EXPECT_TRUE(controls.effortBox()->isEnabled());
    EXPECT_FALSE(controls.emptyNotice()->isVisibleTo(&controls));

    show(QStringLiteral("gpt-old"), QStringLiteral("low"));
    EXPECT_EQ(controls.modelBox()->currentIndex(), -1) << "a hidden stored model is no current value";
    EXPECT_EQ(controls.effortBox()->count(), 0);
    EXPECT_FALSE(controls.effortBox()->isEnabled());

    enabled = false;
    show(QStringLiteral("gpt-a"), std::nullopt);
    EXPECT_EQ(controls.effortBox()->currentIndex(), -1);
    EXPECT_FALSE(controls.modelBox()->isEnabled());
    EXPECT_FALSE(controls.effortBox()->isEnabled());

    enabled = true;
    models = {modelCatalogue[2]};
    show(std::nullopt, std::nullopt);
    EXPECT_EQ(controls.modelBox()->count(), 0);
    EXPECT_FALSE(controls.modelBox()->isEnabled());
    EXPECT_TRUE(controls.emptyNotice()->isVisibleTo(&controls));
    EXPECT_EQ(controls.emptyNotice()->text(), QStringLiteral("Список моделей появится после подключения обновлённого хоста."));
}

TEST_F(ModelControlsTest, AChosenModelStartsAtItsDefaultEffortAndAChosenEffortKeepsTheModel)
{
    show(QStringLiteral("gpt-b"), std::nullopt);
    EXPECT_FALSE(controls.effortBox()->isEnabled());

    QTest::keyClick(controls.modelBox(), Qt::Key_Up);
    EXPECT_EQ(controls.modelBox()->currentText(), QStringLiteral("GPT A"));
    EXPECT_EQ(controls.effortBox()->currentText(), QStringLiteral("Обычный"));
    EXPECT_TRUE(controls.effortBox()->isEnabled());

    QTest::keyClick(controls.effortBox(), Qt::Key_Up);
    EXPECT_EQ(controls.modelBox()->currentText(), QStringLiteral("GPT A"));
    EXPECT_EQ(controls.effortBox()->currentText(), QStringLiteral("Быстрый"));
    EXPECT_EQ(choices, (std::vector<ModelChoice>{{QStringLiteral("gpt-a"), QStringLiteral("medium")},
                                            {QStringLiteral("gpt-a"), QStringLiteral("low")}}));
}

TEST_F(ModelControlsTest, ARefusedChoiceLeavesTheGivenValuesShown)
{
    takesChoices = false;
    QTest::keyClick(controls.modelBox(), Qt::Key_Down);
    QTest::keyClick(controls.effortBox(), Qt::Key_Down);
    EXPECT_EQ(choices, (std::vector<ModelChoice>{{QStringLiteral("gpt-b"), std::nullopt},
                                            {QStringLiteral("gpt-a"), QStringLiteral("medium")}}));
    EXPECT_EQ(controls.modelBox()->currentText(), QStringLiteral("GPT A"));
    EXPECT_EQ(controls.effortBox()->currentText(), QStringLiteral("Быстрый"));
}

TEST_F(ModelControlsTest, ALongNameOpensAListNoWiderThanTheDropdownThatCutsIt)
{
    const QString longName = QStringLiteral("Исследовательская модель с очень длинным названием для долгих поручений");
    models.push_back(Json{{"model", "long"}, {"displayName", longName}});
    show(QStringLiteral("long"), std::nullopt);
    controls.resize(240, controls.sizeHint().height());
    QComboBox *box = controls.modelBox();
    ASSERT_GT(box->fontMetrics().horizontalAdvance(longName), box->width());

    box->showPopup();
    EXPECT_LE(box->view()->window()->width(), box->width());
    EXPECT_EQ(box->view()->textElideMode(), Qt::ElideRight);
    box->hidePopup();
    EXPECT_EQ(box->currentText(), longName) << "only the drawing is cut";
}

} // namespace
} // namespace brevanta
