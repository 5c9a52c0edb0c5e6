/*
 * Runs selectLinuxMicrophone over lists of JSON sound sources and checks which one it picks or
 * which ValidationFailure it raises. Small builders make sources and ports in the shape the
 * selection reads, and a table of cases walks through its order of preference: the named default,
 * then an unmuted source that counts as plugged in, then an unmuted source with no available port.
 * Monitors are passed over, even when one is named as the default.
 */
#include "app/control/microphone_choice.h"

#include "app/common/failures.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

// A null ports argument leaves the key out, which the table treats differently from a list whose
// ports are all unavailable.
Json source(const std::string &name, bool mute = false, Json ports = nullptr)
{
    Json entry{{"name", name}, {"description", "Описание " + name}, {"mute", mute}};
    if (!ports.is_null())
        entry["ports"] = std::move(ports);
    return entry;
}

Json port(const std::string &availability)
{
    return Json{{"name", "p"}, {"availability", availability}};
}

struct Choice
{
    const char *title;
    JsonArray sources;
    QString defaultName;
    // The chosen source's name, or the failure text.
    QString outcome;
};

const QString noMicrophone = QStringLiteral("Микрофон не найден. Подключите его и проверьте настройки звука компьютера.");
const QString muted = QStringLiteral("Микрофон выключен в настройках звука. Включите его и повторите запись.");

TEST(MicrophoneChoiceTest, ChoosesTheSourceToRecordFrom)
{
    // The first case gives one monitor per mark: a name ending in .monitor, a device.class of
    // monitor, and a monitor_source entry.
    const std::vector<Choice> choices{
        {"only monitors",
         {source("out.monitor"), Json{{"name", "a"}, {"properties", {{"device.class", "monitor"}}}},
          Json{{"name", "b"}, {"monitor_source", "sink"}}},
         QString(), noMicrophone},
        {"a muted default fails beside an unmuted source", {source("default", true), source("other")}, "default", muted},
        {"the default wins over earlier sources", {source("first"), source("default")}, "default", "default"},
        {"then the first unmuted source with an available port",
         {source("muted", true), source("unplugged", false, Json::array({port("not available")})),
          source("plugged", false, Json::array({port("not available"), port("available")}))},
         "gone", "plugged"},
        {"a source without a port list counts as plugged in", {source("muted", true), source("plain")}, "gone", "plain"},
        {"then the first unmuted source", {source("unplugged", false, Json::array({port("not available")}))}, "",
         "unplugged"},
        {"all muted fails", {source("a", true), source("b", true)}, "", muted},
        {"a monitor named as default is never chosen", {source("out.monitor"), source("mic")}, "out.monitor", "mic"},
    };
    for (const Choice &choice : choices) {
        SCOPED_TRACE(choice.title);
        // One expected string serves both results: a returned source is compared by name, a
        // failure by its message.
        try {
            const Json chosen = selectLinuxMicrophone(choice.sources, choice.defaultName);
            EXPECT_EQ(QString::fromStdString(chosen["name"].get<std::string>()), choice.outcome);
        } catch (const ValidationFailure &failure) {
            EXPECT_EQ(failure.message(), choice.outcome);
        }
    }
}

TEST(MicrophoneChoiceTest, RefusesASourceWithoutAName)
{
    // The first source is an object without a name, the second is not an object at all. Both must
    // end in the same failure type.
    EXPECT_THROW(selectLinuxMicrophone({Json{{"description", "x"}}}, QString()), ValidationFailure);
    EXPECT_THROW(selectLinuxMicrophone({Json("mic")}, QString()), ValidationFailure);
}

} // namespace
} // namespace brevanta
