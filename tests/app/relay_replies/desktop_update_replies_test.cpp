#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/host/desktop_version.h"
#include "app/studio/updates/desktop_update_service.h"
#include "app/studio/updates/desktop_updates_card_model.h"
#include "tests/support/app/release_signer.h"

#include <QDir>
#include <QRegularExpression>

namespace brevanta::test {
namespace {

ReleaseSigner &publisher()
{
    static ReleaseSigner made;
    return made;
}

// Whether `folder` holds the archive or a part of it.
bool holdsDownload(const std::filesystem::path &folder)
{
    const QStringList held = QDir(qpath(folder)).entryList({QStringLiteral("*.zip"), QStringLiteral("*.partial")}, QDir::Files);
    return !held.isEmpty();
}

// The card «Обновления приложения» of this computer over the relay's update server. The server
// signs each manifest's payload object with the test publisher's key while the manifest's
// signature is the placeholder, so that a change in the payload is still a signed one, and serves
// an archive given as a text as the bytes of that text.
class DesktopUpdateReplyTest : public RelayReplyTest
{
protected:
    DesktopUpdateReplyTest()
    {
        rewriteReplies([this](const RelayReplyRow &row, const RelayRequest &, QByteArray body) {
            body.replace("@base@", relay.baseUrl().toString().toUtf8());
            Json reply = Json::parse(body.toStdString(), nullptr, false);
            if (row.pattern == "/api/desktop-updates/artifacts/*")
                return reply.is_string() ? QByteArray::fromStdString(reply.get<std::string>()) : body;
            if (!reply.is_object() || !reply.contains("payload") || !reply.at("payload").is_object())
                return body;
            const QByteArray payload = QByteArray::fromStdString(reply.at("payload").dump());
            const Json made = Json::parse(publisher().manifest(payload, payload).toStdString());
            reply["payload"] = made.at("payload");
            if (reply.value("signature", Json()) == "@signed@")
                reply["signature"] = made.at("signature");
            return QByteArray::fromStdString(reply.dump());
        });
    }

    // A card as the settings page makes it, on an empty update cache.
    std::unique_ptr<DesktopUpdatesCardModel> card()
    {
        std::filesystem::remove_all(data / "desktop-updates");
        DesktopUpdateService::Setup setup{.profile = qpath(data / "studio"),
                                          .role = QStringLiteral("host"),
                                          .clock = &clock,
                                          .base = relay.baseUrl(),
                                          .publisherKey = publisher().publicKey(),
                                          .scripts = qpath(data / "scripts"),
                                          .target = QStringLiteral("/opt/brevanta"),
                                          .pid = 4242};
        return std::make_unique<DesktopUpdatesCardModel>(controller, false, clock, std::make_unique<DesktopUpdateService>(setup));
    }

    // The card's status after `step`, which must end in Russian without the card staying busy.
    static QString statusAfter(DesktopUpdatesCardModel &shown, QCoro::Task<> step)
    {
        runTask(std::move(step));
        EXPECT_FALSE(shown.busy());
        EXPECT_TRUE(inRussian(shown.status())) << shown.status().left(300).toStdString();
        return shown.status();
    }
};

// "Проверить обновления" reads the published manifest: a newer release is offered only from a
// manifest whose signature holds and whose payload names a version, and it downloads as proven.
TEST_F(DesktopUpdateReplyTest, TheManifestOfTheLatestRelease)
{
    eachReply(relayReplyRow("GET", "/api/desktop-updates/linux/*/latest.json"), [&](const ReplyVariant *variant) {
        const std::unique_ptr<DesktopUpdatesCardModel> shown = card();
        const QString status = statusAfter(*shown, shown->checkStep());
        if (shown->offersSecondButton()) {
            static const QRegularExpression offered(QStringLiteral("^Доступна версия \\d+\\.\\d+\\.\\d+\\+\\d+$"));
            EXPECT_TRUE(offered.match(status).hasMatch()) << status.left(300).toStdString();
            const QString downloaded = statusAfter(*shown, shown->secondStep());
            EXPECT_EQ(downloaded == QStringLiteral("Пакет проверен. Можно установить."), holdsDownload(data / "desktop-updates"));
        }
        if (!variant) {
            EXPECT_EQ(status, QStringLiteral("Доступна версия 0.99.0+%1").arg(desktopBuild + 10));
            EXPECT_EQ(shown->status(), QStringLiteral("Пакет проверен. Можно установить."));
        }
    });
}

// "Скачать обновление" fetches the archive the manifest names: any other bytes end the download
// failed in Russian with nothing kept in the cache.
TEST_F(DesktopUpdateReplyTest, TheArchiveOfTheRelease)
{
    eachReply(relayReplyRow("GET", "/api/desktop-updates/artifacts/*"), [&](const ReplyVariant *variant) {
        const std::unique_ptr<DesktopUpdatesCardModel> shown = card();
        statusAfter(*shown, shown->checkStep());
        ASSERT_TRUE(shown->offersSecondButton());
        const QString status = statusAfter(*shown, shown->secondStep());
        const bool kept = status == QStringLiteral("Пакет проверен. Можно установить.");
        EXPECT_EQ(kept, !variant) << status.toStdString();
        EXPECT_EQ(holdsDownload(data / "desktop-updates"), kept);
    });
}

} // namespace
} // namespace brevanta::test
