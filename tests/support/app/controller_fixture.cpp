#include "tests/support/app/controller_fixture.h"

#include "tests/support/app/failure_message.h"
#include "tests/support/files.h"

#include <filesystem>
#include <utility>

namespace brevanta::test {

ControllerFixture::ControllerFixture(std::unique_ptr<AgentConnection> agent)
    : turnJournal(qpath(profile.path()))
    , controller(qpath(profile.path()), clock, std::move(agent))
{
}

void ControllerFixture::TearDown()
{
    controller.dispose();
}

Json ControllerFixture::health() const
{
    const std::filesystem::path file = profile.path() / "connection-health.json";
    if (!std::filesystem::exists(file))
        return nullptr;
    return Json::parse(readText(file));
}

Json signedInAccount(const std::string &email, const std::string &plan)
{
    return Json{{"account", {{"type", "chatgpt"}, {"email", email}, {"planType", plan}}}, {"requiresOpenaiAuth", true}};
}

} // namespace brevanta::test
