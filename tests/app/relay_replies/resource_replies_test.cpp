#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/common/base64.h"
#include "app/common/ed25519.h"
#include "app/common/json_members.h"
#include "app/common/crypto.h"
#include "app/trust/pairing_records.h"
#include "app/network/link_resources.h"
#include "app/resources/device_resources.h"
#include "app/resources/resource_message.h"
#include "app/resources/voice_audio.h"
#include "app/studio/device_resources/resource_browser_model.h"
#include "tests/support/app/clock_drive.h"
#include "tests/support/app/fake_sound.h"
#include "tests/support/app/paired_devices.h"
#include "tests/support/files.h"

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

const QString target = QStringLiteral("dev2");

// The folders computer dev2 opens to the network, as its signed result of "file.resources" gives them.
const Json sharedRoots{{"roots",
                        {{{"id", "AAECAwQFBgcICQoLDA0ODxAR"}, {"name", "Отчёты"}},
                         {{"id", "EhMUFRYXGBkaGxwdHh8gISIj"}, {"name", "Фото"}}}}};
const Json played{{"playback_completed", true}, {"heard_by_person", false}};

// A remote control ctl paired with computer dev2 asks it for actions through the relay: the
// target's capabilities, the posted request and its polled result. The relay's result carries the
// computer's signed answer to the very request posted, unless a case changed it.
class ResourceReplyTest : public RelayReplyTest
{
protected:
    ResourceReplyTest()
    {
        // The brokers pair at the real time.
        clock.advance(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch() - clock.wallMs()));
        control.pairWith(computer);
        rewriteReplies([this](const RelayReplyRow &row, const RelayRequest &request, QByteArray body) {
            if (row.method == "GET" && row.pattern == "/api/resource-audio/*" && body == "\"@audio@\"")
                return voice;
            if (row.pattern == "/api/resource-actions")
                posted = Json::parse(request.body.toStdString(), nullptr, false);
            if (row.pattern != "/api/resource-actions/*" || !posted.is_object())
                return body;
            const Json detail{{"signed_resource_result", signedResult(posted)}};
            return body.replace("\"@detail@\"", QByteArray::fromStdString(Json(goJson(detail)).dump()));
        });
    }

    // The computer's signed result of the posted `packet`: the folders it opens, or a played message.
    Json signedResult(const Json &packet) const
    {
        const std::string &text = packet.at("intent").get_ref<const std::string &>();
        const Json intent = parseJson(text, text.size());
        const bool voice = intent.value("action", Json()) == "voice.play";
        const Json body{{"version", 1},
                        {"kind", "resource-result"},
                        {"network", "net1"},
                        {"sender", target.toStdString()},
                        {"target", "ctl"},
                        {"id", intent.at("id")},
                        {"request_sha256", DeviceResources::requestDigest(intent, packet.at("security").get<QString>())},
                        {"state", "completed"},
                        {"result", voice ? played : sharedRoots},
                        {"error", nullptr}};
        const QByteArray bytes = QByteArray::fromStdString(goJson(body));
        return Json{{"body", base64Encode(bytes)}, {"signature", base64Encode(ed25519Sign(computer.deviceSeed(), bytes))}};
    }

    // The folders of dev2 opened in the browser of "Файлы" as a person opens its sheet: shown, or
    // a Russian text of why not. Time moves past the pauses of the polling.
    void browseTheFolders(const char *method, const char *route, const std::function<void(const ReplyVariant *, bool shown)> &check)
    {
        eachReply(relayReplyRow(method, route), [&](const ReplyVariant *variant) {
            posted = Json();
            takeAsked();
            ResourceBrowserModel browser(control.link, target, QStringLiteral("Рабочий"));
            bool finished = false;
            auto loading = [](ResourceBrowserModel &browser, bool &finished) -> QCoro::Task<> {
                // Named before the await: GCC 12 destroys a temporary of a co_await expression twice.
                QCoro::Task<> opening = browser.load(QString());
                co_await std::move(opening);
                finished = true;
            }(browser, finished);
            // Steps of a few pauses: a result that never ends is polled to its limit in fewer rounds.
            driveClockUntil(clock, finished, 3s);
            if (browser.message()) {
                EXPECT_TRUE(inRussian(*browser.message())) << browser.message()->left(200).toStdString();
            }
            const bool shown = !browser.message() && browser.rows().size() == 2;
            EXPECT_EQ(shown, !browser.message()) << "an action that ended without its result shows no folders";
            if (!variant) {
                EXPECT_TRUE(shown) << browser.message().value_or(QString()).toStdString();
            }
            check(variant, shown);
        });
    }

    static Json replyOf(const ReplyVariant *variant, const RelayReplyRow &row)
    {
        return variant ? Json::parse(variant->bytes, nullptr, false) : row.valid;
    }

    // A short recording as the control sends it.
    static QByteArray recordedVoice()
    {
        QByteArray samples(3200, '\0');
        for (int index = 0; index < samples.size(); ++index)
            samples[index] = char(index);
        return canonicalVoiceRecording("RIFF" + QByteArray(4, '\0') + "WAVEfmt "
                                       + QByteArray::fromHex("1000000001000100803e0000007d00000200100064617461")
                                       + QByteArray::fromHex("800c0000") + samples);
    }

    const QByteArray voice = recordedVoice();
    Computer computer{relay, clock, target.toStdString()};
    Control control{relay, clock, QStringLiteral("ctl")};
    Json posted;
};

TEST_F(ResourceReplyTest, TheCapabilitiesOfTheTarget)
{
    const RelayReplyRow &row = relayReplyRow("GET", "/api/resource-capabilities/*");
    browseTheFolders("GET", "/api/resource-capabilities/*", [&](const ReplyVariant *variant, bool) {
        const Json capabilities = replyOf(variant, row);
        const bool able = capabilities.is_object() && capabilities.value("online", Json()) == Json(true)
                          && jsonMemberAs<std::int64_t>(capabilities, "protocol") == 1;
        EXPECT_EQ(takeAsked().contains(QStringLiteral("POST /api/resource-actions")), able)
            << "a request goes out only to a target online that reads it";
    });
}

TEST_F(ResourceReplyTest, ThePostedRequest)
{
    browseTheFolders("POST", "/api/resource-actions", [&](const ReplyVariant *variant, bool shown) {
        // The target may act on a request whatever the relay answered: a reply it cannot read
        // leaves the request unconfirmed, never repeated.
        EXPECT_EQ(takeAsked().count(QStringLiteral("POST /api/resource-actions")), 1);
        if (variant && !acceptedReply(variant->bytes)) {
            EXPECT_FALSE(shown);
        }
    });
}

TEST_F(ResourceReplyTest, ThePolledResult)
{
    const RelayReplyRow &row = relayReplyRow("GET", "/api/resource-actions/*");
    browseTheFolders("GET", "/api/resource-actions/*", [&](const ReplyVariant *variant, bool shown) {
        const Json job = replyOf(variant, row);
        if (shown && variant) {
            EXPECT_TRUE(job.is_object() && job.value("state", Json()) == "completed" && job.value("detail", Json()) == "@detail@")
                << "folders shown from a result that is not the target's completed, signed one";
        }
    });
}

// A voice message recorded on the control, uploaded for the computer and played there: the
// relay's audio record must name the upload, and a send that cannot go on fails in Russian.
TEST_F(ResourceReplyTest, TheVoiceMessage)
{
    const auto file = data / "recorded.wav";
    writeText(file, voice.toStdString());
    const QString upload = QStringLiteral("PUT /api/resource-audio/") + QString(40, u'e');
    const DeviceResources resources = deviceResources(control.link);
    for (const char *method : {"POST", "PUT"}) {
        const RelayReplyRow &row = relayReplyRow(method, method == std::string("POST") ? "/api/resource-audio" : "/api/resource-audio/*");
        eachReply(row, [&](const ReplyVariant *variant) {
            takeAsked();
            std::optional<QString> failure;
            bool finished = false;
            auto sending = [](QCoro::Task<> task, bool &finished, std::optional<QString> &failure) -> QCoro::Task<> {
                try {
                    co_await std::move(task);
                } catch (const std::exception &thrown) {
                    failure = resourceMessage(thrown);
                }
                finished = true;
            }(resources.uploadVoice(target, qpath(file)), finished, failure);
            driveClockUntil(clock, finished, 700ms);
            if (failure) {
                EXPECT_TRUE(inRussian(*failure)) << failure->left(200).toStdString();
            }
            const QStringList asked = takeAsked();
            if (row.method == "POST") {
                const bool named = jsonMemberTextForm(replyOf(variant, row), "id") == QString(40, u'e');
                EXPECT_EQ(asked.contains(upload), named) << "the audio goes up only to the record the relay named";
                EXPECT_EQ(!failure, named);
            } else {
                EXPECT_FALSE(failure) << "the upload's answer carries nothing the send reads";
            }
        });
    }
}

// A voice message the control sent, played on computer dev2 as its bridge hands it the request:
// only the very recording announced is played, and a download of anything else ends the action
// failed, with nothing of it left on the computer.
TEST_F(ResourceReplyTest, TheDownloadedVoiceMessage)
{
    FakeSound sound;
    const DeviceResources executor = deviceResources(computer.link);
    Json settings = runTask(executor.local().settings());
    settings["voice_messages"] = true;
    runTask(executor.local().save(settings));
    int frames = 0;
    eachReply(relayReplyRow("GET", "/api/resource-audio/*"), [&](const ReplyVariant *variant) {
        // The brokers take an intent only near their real time.
        clock.advance(std::chrono::milliseconds(std::max<qint64>(0, QDateTime::currentMSecsSinceEpoch() - clock.wallMs())));
        const std::int64_t now = clock.wallMs() / 1000;
        const QString id = QStringLiteral("voice-message-%1").arg(++frames, 6, 10, QLatin1Char('0'));
        const Json value{{"audio_id", std::string(40, 'e')}, {"sha256", resourceHash(voice)}, {"size", voice.size()}};
        const Json intent{{"version", 1},         {"kind", "desktop-command"}, {"network", "net1"},
                          {"sender", "ctl"},      {"target", target},          {"id", id},
                          {"action", "voice.play"}, {"value", plainJson(value)}, {"issued", now - 2},
                          {"expires", now + 40}};
        const Json security = runTask(control.link.deviceVault().sign(intent));
        const Json frame{{"type", "resource_command"}, {"job_id", "job-9"}, {"sender_id", "ctl"}, {"command_id", id},
                         {"project_id", "resource-native-v1"}, {"full_access", false}, {"security", plainJson(security)},
                         {"text", goJson(intent)}};
        std::vector<Json> answered;
        runTask(executor.receive(frame, [&answered](Json reply) { answered.push_back(std::move(reply)); }));
        ASSERT_FALSE(answered.empty());
        const Json detail = answered.back().value("detail", Json());
        const Json parsed = detail.is_string() ? Json::parse(detail.get<std::string>(), nullptr, false) : Json();
        ASSERT_TRUE(parsed.is_object() && parsed.contains("signed_resource_result")) << answered.back().dump().substr(0, 300);
        const Json result = decodeRecordBody(parsed.at("signed_resource_result"));
        EXPECT_EQ(result.value("state", Json()) == "completed", !variant) << result.dump().substr(0, 300);
        EXPECT_FALSE(QFile::exists(executor.local().root() + "/actions/" + id + ".wav")) << "the download is not kept";
    });
}

} // namespace
} // namespace brevanta::test
