#include "app/host/turn_parameters.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

ChatAttachment file(const char *name)
{
    return ChatAttachment{QString::fromUtf8(name), QStringLiteral("/files/") + QString::fromUtf8(name)};
}

TEST(TurnParametersTest, ImagesFollowThePromptAsLocalImagesInTheirOrder)
{
    TurnSettings settings;
    settings.threadId = QStringLiteral("th-1");
    settings.folder = QStringLiteral("/p");
    settings.prompt = QStringLiteral("Сделай");
    settings.attachments = {file("b.PNG"), file("отчёт.pdf"), file("a.jpeg")};
    settings.effort = QStringLiteral("high");
    const Json parameters = turnParameters(settings);
    EXPECT_EQ(parameters.at("input"), Json::parse(R"([{"type":"text","text":"Сделай"},
        {"type":"localImage","path":"/files/b.PNG"},{"type":"localImage","path":"/files/a.jpeg"}])"));
    EXPECT_EQ(parameters.at("cwd"), "/p");
    EXPECT_EQ(parameters.at("effort"), "high");
    EXPECT_FALSE(parameters.contains("model")) << "a model that is not known is left out";
}

TEST(TurnParametersTest, TheConversationShowsTheTextAndAPaperClipLineWithTheNames)
{
    EXPECT_EQ(visibleUserText(QStringLiteral("Сделай"), {}), QStringLiteral("Сделай"));
    EXPECT_EQ(visibleUserText(QStringLiteral("Сделай"), {file("b.png"), file("отчёт.pdf"), file("a.jpeg")}),
              QStringLiteral("Сделай\n\U0001F4CE b.png, отчёт.pdf, a.jpeg"));
    EXPECT_EQ(visibleUserText(QString(), {file("a.txt")}), QStringLiteral("\n\U0001F4CE a.txt"));
}

TEST(TurnParametersTest, ACourseTaskContextFollowsThePromptAndNeverShows)
{
    const QString prompt = promptWithTaskContext(QStringLiteral("Сделай"), QStringLiteral("Сделать сайт"));
    EXPECT_EQ(prompt, QStringLiteral("Сделай\n\nУсловия выбранного учебного проекта (от приложения):\nСделать сайт"));
    EXPECT_EQ(promptWithTaskContext(QStringLiteral("Сделай"), std::nullopt), QStringLiteral("Сделай"));
    EXPECT_EQ(withoutTaskContext(prompt.toStdString()), "Сделай");
    EXPECT_EQ(withoutTaskContext("Условия выбранного учебного проекта (от приложения): в тексте"),
              "Условия выбранного учебного проекта (от приложения): в тексте");
}

TEST(TurnParametersTest, OnlyAManagedProjectsThreadCarriesTheInstructions)
{
    ThreadSettings settings{QStringLiteral("/p"), Json{{"mcp_servers", Json::object()}}, true, QStringLiteral("gpt-a"),
                            QStringLiteral("th-1")};
    const Json managed = threadParameters(settings);
    EXPECT_EQ(managed, Json({{"cwd", "/p"},
                             {"config", {{"mcp_servers", Json::object()}}},
                             {"sandbox", "workspace-write"},
                             {"approvalPolicy", "on-request"},
                             {"approvalsReviewer", "user"},
                             {"developerInstructions", developerInstructions},
                             {"model", "gpt-a"},
                             {"threadId", "th-1"}}));
    EXPECT_TRUE(developerInstructions.startsWith(
        QStringLiteral("Ты помощник в приложении «Kelvaro» для человека без опыта программирования.")));

    const Json folder = threadParameters(ThreadSettings{QStringLiteral("/p")});
    EXPECT_EQ(folder, Json({{"cwd", "/p"}, {"sandbox", "workspace-write"}, {"approvalPolicy", "on-request"}, {"approvalsReviewer", "user"}}));
}

} // namespace
} // namespace brevanta
