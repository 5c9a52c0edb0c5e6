#include "app/host/model_controls_model.h"
#include "tests/app/host/model_catalogue_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace brevanta {
namespace {

class ModelControlsModelTest : public testing::Test
{
protected:
    ModelControlsModel controls(std::optional<QString> model, std::optional<QString> effort, bool enabled = true,
                                JsonArray models = modelCatalogue)
    {
        return ModelControlsModel(std::move(models), std::move(model), std::move(effort), enabled,
                                  [this](const QString &model, const std::optional<QString> &effort) {
                                      choices.push_back({model, effort});
                                  });
    }

    std::vector<ModelChoice> choices;
};

TEST_F(ModelControlsModelTest, OffersTheVisibleModelsAndTheEffortsOfTheCurrentOne)
{
    const ModelControlsModel shown = controls(QStringLiteral("gpt-a"), QStringLiteral("low"));
    const QList<ModelControlsModel::Item> models = shown.modelItems();
    ASSERT_EQ(models.size(), 2);
    EXPECT_EQ(models[0].value, QStringLiteral("gpt-a"));
    EXPECT_EQ(models[0].label, QStringLiteral("GPT A"));
    EXPECT_EQ(models[1].label, QStringLiteral("gpt-b"));
    EXPECT_EQ(shown.currentModel(), QStringLiteral("gpt-a"));
    const QList<ModelControlsModel::Item> efforts = shown.effortItems();
    ASSERT_EQ(efforts.size(), 2);
    EXPECT_EQ(efforts[0].label, QStringLiteral("Быстрый"));
    EXPECT_EQ(efforts[1].label, QStringLiteral("Обычный"));
    EXPECT_EQ(shown.currentEffort(), QStringLiteral("low"));
    EXPECT_TRUE(shown.modelEnabled());
    EXPECT_TRUE(shown.effortEnabled());
    EXPECT_EQ(shown.emptyNotice(), std::nullopt);
    EXPECT_EQ(controls(QStringLiteral("gpt-a"), QStringLiteral("high")).currentEffort(), std::nullopt);
}

TEST_F(ModelControlsModelTest, AModelStartsAtItsDefaultEffortAndAnEffortKeepsTheModel)
{
    ModelControlsModel shown = controls(QStringLiteral("gpt-b"), std::nullopt);
    shown.chooseModel(QStringLiteral("gpt-a"));
    shown.chooseModel(QStringLiteral("gpt-b"));
    ModelControlsModel onA = controls(QStringLiteral("gpt-a"), std::nullopt);
    onA.chooseEffort(QStringLiteral("low"));
    EXPECT_EQ(choices, (std::vector<ModelChoice>{{QStringLiteral("gpt-a"), QStringLiteral("medium")},
                                            {QStringLiteral("gpt-b"), std::nullopt},
                                            {QStringLiteral("gpt-a"), QStringLiteral("low")}}));
}

TEST_F(ModelControlsModelTest, AHiddenStoredModelShowsNoCurrentValueAndNoEfforts)
{
    ModelControlsModel shown = controls(QStringLiteral("gpt-old"), QStringLiteral("low"));
    EXPECT_EQ(shown.currentModel(), std::nullopt);
    EXPECT_TRUE(shown.effortItems().isEmpty());
    EXPECT_FALSE(shown.effortEnabled());
    EXPECT_EQ(shown.currentEffort(), std::nullopt);
    shown.chooseModel(QStringLiteral("gpt-old"));
    shown.chooseEffort(QStringLiteral("low"));
    EXPECT_TRUE(choices.empty());
}

TEST_F(ModelControlsModelTest, DisabledOrEmptyControlsChangeNothing)
{
    ModelControlsModel disabled = controls(QStringLiteral("gpt-a"), std::nullopt, false);
    EXPECT_FALSE(disabled.modelEnabled());
    EXPECT_FALSE(disabled.effortEnabled());
    disabled.chooseModel(QStringLiteral("gpt-b"));
    disabled.chooseEffort(QStringLiteral("low"));
    EXPECT_TRUE(choices.empty());

    const ModelControlsModel empty = controls(std::nullopt, std::nullopt, true, {modelCatalogue[2]});
    EXPECT_FALSE(empty.modelEnabled());
    EXPECT_EQ(empty.emptyNotice(), QStringLiteral("Список моделей появится после подключения обновлённого хоста."));
}

} // namespace
} // namespace brevanta
