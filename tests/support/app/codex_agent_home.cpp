#include "tests/support/app/codex_agent_home.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace brevanta::test {

namespace {

// The idle limit is long so that a stalled answer lasts until the test's interrupt, however slow
// the machine.
std::string agentConfig(quint16 modelPort, bool requiresSignIn)
{
    return "model = \"fake-model\"\n"
           "model_provider = \"fake\"\n"
           "approval_policy = \"never\"\n"
           "sandbox_mode = \"read-only\"\n"
           "check_for_update_on_startup = false\n"
           "[model_providers.fake]\n"
           "name = \"Fake local model\"\n"
           "base_url = \"http://127.0.0.1:" + std::to_string(modelPort) + "/v1\"\n"
           "wire_api = \"responses\"\n"
           "env_key = \"FAKE_MODEL_API_KEY\"\n"
           "request_max_retries = 0\n"
           "stream_max_retries = 0\n"
           "stream_idle_timeout_ms = 60000\n"
           "supports_websockets = false\n"
           + std::string(requiresSignIn ? "requires_openai_auth = true\n" : "") +
           "[analytics]\n"
           "enabled = false\n"
           "[features]\n"
           "plugins = false\n";
}

} // namespace

QString codexExecutable()
{
    return QStringLiteral(BREVANTA_CODEX_EXECUTABLE);
}

QString fakeAppServerExecutable()
{
    return QStringLiteral(BREVANTA_FAKE_APP_SERVER);
}

CodexAgentHome::CodexAgentHome(quint16 modelPort, bool requiresSignIn)
    : m_root(std::filesystem::path(BREVANTA_TEST_SCRATCH_DIR))
{
    for (const char *folder : {"home", "codex-home", "project"})
        std::filesystem::create_directory(m_root / folder);
    std::ofstream config(m_root / "codex-home" / "config.toml");
    config << agentConfig(modelPort, requiresSignIn);
    if (!config.flush())
        throw std::runtime_error("cannot write the agent's config.toml");
    m_environment.set("HOME", (m_root / "home").string());
    m_environment.set("CODEX_HOME", (m_root / "codex-home").string());
    m_environment.set("FAKE_MODEL_API_KEY", "fake-model-key");
}

QString CodexAgentHome::project() const
{
    return QString::fromStdString((m_root / "project").string());
}

} // namespace brevanta::test
