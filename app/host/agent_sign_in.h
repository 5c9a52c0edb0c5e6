#pragma once

#include <QString>
#include <QUrl>

#include <array>

namespace brevanta {

// The agent vendor's sign-in addresses. They are what the pinned agent CLI answers to
// `account/login/start`: its browser sign-in opens https://auth.openai.com/oauth/authorize, and
// its device-code sign-in asks https://auth.openai.com for a code and names
// <issuer>/codex/device as the page where the code is entered. auth.api.openai.org is the
// CLI's other sign-in issuer.
inline constexpr std::array<const char *, 2> agentSignInHosts{"auth.openai.com", "auth.api.openai.org"};
inline constexpr const char *agentDeviceCodeVerificationUrl = "https://auth.openai.com/codex/device";
// The vendor's instructions for installing the agent CLI, as the pinned CLI's own README names them.
inline constexpr const char *agentInstallationUrl = "https://github.com/openai/codex#installing-and-running-codex-cli";

// The browser sign-in address the agent gave, once it is the vendor's authorize page with a
// callback to this computer's loopback interface. Fails with a ValidationFailure: the parser's
// error for an address that does not parse, else "Codex вернул неподдерживаемый адрес входа".
QUrl browserLoginUri(const QString &address);

} // namespace brevanta
